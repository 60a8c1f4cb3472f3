/*
 * Publishes release archives into a folder and serves that folder over HTTP, signing manifests and
 * release feeds as they are asked for. Publishing hashes the archive, places it under a name that
 * contains the hash, and then writes the JSON that points to it. The handlers read the JSON from
 * disk on each request and sign the bytes they find, so a new release shows without a restart.
 * Publishing and serving meet only in the folder, and both depend on the same naming scheme.
 */
#include "update_feed_service.h"

#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <stdexcept>

namespace velmora::servers {

namespace {

namespace fs = std::filesystem;

std::string base64Of(const unsigned char *bytes, size_t n) {
    // The encoded length counts a terminating zero: 3 bytes need 4 characters and report 5, so the
    // last one is cut off below.
    std::string out(sodium_base64_encoded_len(n, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes, n, sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1); // the terminating zero
    return out;
}

std::string hexOf(const unsigned char *bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        // The high four bits come first: the byte 175 gives "af".
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::string readFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads like an empty one; serveSigned answers 404 to both.
    if (!in) return {};
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Makes the missing folders and replaces an earlier file whole. Binary mode keeps the bytes as
// given, which matters for archives whose hash is already in their name.
void writeFile(const fs::path &path, const std::string &bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Path pieces the service takes from a request: plain names only, so no
// request reaches outside the folder.
bool isPlainName(const std::string &name) {
    // The whole name has to match, so a slash anywhere fails, and so does a leading dot. "a..b"
    // fits the pattern and is stopped by the second test.
    static const std::regex plain("[A-Za-z0-9][A-Za-z0-9._-]*");
    return std::regex_match(name, plain) && name.find("..") == std::string::npos;
}

// The most that is held in memory at a time while an archive is hashed or sent.
constexpr size_t kPiece = 65536;

} // namespace

UpdateFeedService::UpdateFeedService(UpdateFeedOptions options)
    : LoopbackService(std::move(options.tls)), folder_(std::move(options.folder)) {
    // sodium_init answers 1 when the library is already running, so only a negative result is a
    // failure. It has to come before the keys are made.
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
    // A fresh pair differs on each construction, so clients need the new public key each time; the
    // same seed gives the same pair again.
    if (options.signingSeed.empty()) crypto_sign_keypair(publicKey_, secretKey_);
    else if (options.signingSeed.size() == crypto_sign_SEEDBYTES)
        crypto_sign_seed_keypair(publicKey_, secretKey_,
                                 reinterpret_cast<const unsigned char *>(options.signingSeed.data()));
    else throw std::runtime_error("a signing seed is 32 bytes");
    get(R"(/client-updates/([^/]+)/tarrow\.json)",
        [this](const httplib::Request &req, httplib::Response &res) { serveManifest(req, res); });
    get(R"(/client-updates/([^/]+)/appcast\.xml)", [this](const httplib::Request &req, httplib::Response &res) {
        serveSigned(req.matches[1], "appcast.xml", res);
    });
    get(R"(/client-updates/files/([^/]+))",
        [this](const httplib::Request &req, httplib::Response &res) { serveArchive(req, res); });
}

std::string UpdateFeedService::publicKeyBase64() const { return base64Of(publicKey_, sizeof publicKey_); }

std::string UpdateFeedService::envelope(const std::string &manifestBytes) const {
    unsigned char signature[crypto_sign_BYTES];
    // The signature has a fixed length, so none is asked for. The payload carries the very bytes
    // that were signed, and a client can check them as decoded, without writing the JSON again in
    // the same form.
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char *>(manifestBytes.data()),
                         manifestBytes.size(), secretKey_);
    return nlohmann::ordered_json{
        {"payload", base64Of(reinterpret_cast<const unsigned char *>(manifestBytes.data()), manifestBytes.size())},
        {"signature", base64Of(signature, sizeof signature)}}
        .dump();
}

// The hash keeps two builds of one version apart. The name must also pass isPlainName to be
// served: a version such as "1.0+2" gives an archive that serveArchive answers with 404.
std::string UpdateFeedService::archiveName(const std::string &version, const std::string &sha256,
                                           const std::string &platform) {
    return "BriselTarrow-" + version + "-" + sha256 + "-" + platform + ".zip";
}

// The download address is fixed when this is called and stays in the written manifest. If the
// service's origin changes, the release has to be published again.
nlohmann::ordered_json UpdateFeedService::manifestFor(const std::string &version, const std::string &platform,
                                                      const std::string &sha256, long long size) const {
    return {{"schema_version", 1},
            {"product", "Brisel"},
            {"role", "tarrow"},
            {"platform", platform},
            {"channel", "local-test"},
            {"version", version},
            {"download_url", baseUrl() + "/client-updates/files/" + archiveName(version, sha256, platform)},
            {"sha256", sha256},
            {"size", size}};
}

void UpdateFeedService::writeManifest(const std::string &platform, const nlohmann::ordered_json &manifest) {
    writeFile(fs::path(folder_) / "client-updates" / platform / "tarrow.json", manifest.dump());
}

nlohmann::ordered_json UpdateFeedService::publish(const std::string &version, const std::string &platform,
                                                  const std::string &archiveBytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char *>(archiveBytes.data()), archiveBytes.size());
    const std::string sha = hexOf(digest, sizeof digest);
    // The archive goes in before the manifest, so the manifest does not point to a file still to
    // be written. If this write throws, the platform's earlier manifest stays in force.
    writeFile(fs::path(folder_) / "client-updates" / "files" / archiveName(version, sha, platform), archiveBytes);
    auto manifest = manifestFor(version, platform, sha, (long long)archiveBytes.size());
    writeManifest(platform, manifest);
    return manifest;
}

void UpdateFeedService::linkArchive(const std::string &name, const std::string &archivePath) {
    const fs::path target = fs::path(folder_) / "client-updates" / "files" / name;
    fs::create_directories(target.parent_path());
    // An archive already in its place is left alone; removing the target would delete the archive
    // itself.
    if (fs::absolute(target) == fs::absolute(archivePath)) return;
    // create_symlink fails on an existing name, so an earlier entry goes first; remove takes a
    // link away, not the file behind it, and accepts a missing one. The link holds an absolute
    // path because a relative one would be read from the link's own folder.
    fs::remove(target);
    // A link, so that a large archive is not copied.
    fs::create_symlink(fs::absolute(archivePath), target);
}

nlohmann::ordered_json UpdateFeedService::publishFile(const std::string &version, const std::string &platform,
                                                      const std::string &archivePath) {
    // The hash and size describe the file as it is now, and it is served through the link. It must
    // therefore stay in place and unchanged while the release is on offer.
    const std::string sha = sha256OfFile(archivePath);
    linkArchive(archiveName(version, sha, platform), archivePath);
    auto manifest = manifestFor(version, platform, sha, (long long)fs::file_size(archivePath));
    writeManifest(platform, manifest);
    return manifest;
}

// The archive's version part joins both numbers: "2.1" and build "45" give "2.1-r45".
// publishRelease builds the same string for the link, and the two must agree or the address leads
// nowhere.
nlohmann::ordered_json UpdateFeedService::releaseItemFor(const std::string &shortVersion, const std::string &build,
                                                         const std::string &platform, const std::string &sha256,
                                                         long long size) const {
    return {{"shortVersion", shortVersion},
            {"version", build},
            {"channel", "stable"},
            {"installationType", "application"},
            {"delta", false},
            {"length", size},
            {"url", baseUrl() + "/client-updates/files/" + archiveName(shortVersion + "-r" + build, sha256, platform)},
            {"sha256", sha256}};
}

// The content is JSON in spite of the file's ending, and it replaces the platform's earlier feed.
void UpdateFeedService::writeReleaseFeed(const std::string &platform, const nlohmann::ordered_json &feed) {
    writeFile(fs::path(folder_) / "client-updates" / platform / "appcast.xml", feed.dump());
}

nlohmann::ordered_json UpdateFeedService::publishRelease(const std::string &shortVersion, const std::string &build,
                                                         const std::string &platform, const std::string &archivePath) {
    const std::string sha = sha256OfFile(archivePath);
    linkArchive(archiveName(shortVersion + "-r" + build, sha, platform), archivePath);
    auto item = releaseItemFor(shortVersion, build, platform, sha, (long long)fs::file_size(archivePath));
    writeReleaseFeed(platform, {{"items", nlohmann::ordered_json::array({item})}});
    return item;
}

std::string UpdateFeedService::sha256OfFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::vector<char> piece(kPiece);
    // The last read comes up short and ends the loop, but gcount still tells how much of it to
    // hash: 70000 bytes go in as 65536 and 4464. An empty file adds zero bytes and gets the hash
    // of no data.
    while (in) {
        in.read(piece.data(), std::streamsize(piece.size()));
        crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char *>(piece.data()), size_t(in.gcount()));
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    return hexOf(digest, sizeof digest);
}

void UpdateFeedService::serveManifest(const httplib::Request &req, httplib::Response &res) {
    serveSigned(req.matches[1], "tarrow.json", res);
}

void UpdateFeedService::serveSigned(const std::string &platform, const std::string &file, httplib::Response &res) {
    const std::string manifest =
        isPlainName(platform) ? readFile(fs::path(folder_) / "client-updates" / platform / file) : "";
    // A platform name that is not plain, a missing file and an empty one get the same answer.
    if (manifest.empty()) {
        res.status = 404;
        res.set_content(R"({"error":"no manifest"})", "application/json");
        return;
    }
    res.set_content(envelope(manifest), "application/json");
}

void UpdateFeedService::serveArchive(const httplib::Request &req, httplib::Response &res) {
    const std::string name = req.matches[1];
    const fs::path path = fs::path(folder_) / "client-updates" / "files" / name;
    std::error_code error;
    // With an error code file_size reports a missing file instead of throwing. It follows links,
    // so a linked archive gives its real size. A bad name never reaches the disk and leaves the
    // error unset, hence the second name test.
    const auto size = isPlainName(name) ? fs::file_size(path, error) : 0;
    if (!isPlainName(name) || error) {
        res.status = 404;
        res.set_content(R"({"error":"no archive"})", "application/json");
        return;
    }
    // The provider runs after this handler has returned, so the lambda has to own the stream. It
    // is shared because the library stores the provider in a copyable function, and a stream
    // cannot be copied.
    auto in = std::make_shared<std::ifstream>(path, std::ios::binary);
    res.set_content_provider(size, "application/zip", [in](size_t offset, size_t length, httplib::DataSink &sink) {
        // httplib calls again with the new offset until the length is sent: 150000 bytes go out as
        // 65536, 65536 and 18928.
        std::vector<char> piece(std::min(length, kPiece));
        in->seekg(std::streamoff(offset));
        in->read(piece.data(), std::streamsize(piece.size()));
        // Answering false ends the transfer, for instance when the file has become shorter than
        // the size announced.
        if (in->gcount() <= 0) return false;
        sink.write(piece.data(), size_t(in->gcount()));
        return true;
    });
}

} // namespace velmora::servers

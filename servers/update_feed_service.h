// The signed test-update feed on loopback: it serves a folder laid out as
//   client-updates/<platform>/tarrow.json   the manifest (plain JSON)
//   client-updates/files/<archive name>     the archives
// and answers each manifest request with the envelope
// {"payload": base64 of the file's bytes, "signature": base64 Ed25519
// signature of those bytes}, signed with the key it was given or a fresh
// one. Archives are streamed from disk, never read whole.
#pragma once

#include "loopback_service.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace velmora::servers {

struct UpdateFeedOptions {
    std::string folder;
    std::optional<TlsIdentity> tls;
    // The 32-byte Ed25519 seed to sign with; empty: a fresh key pair.
    std::string signingSeed;
};

class UpdateFeedService : public LoopbackService {
public:
    explicit UpdateFeedService(UpdateFeedOptions options);

    // The raw public key, standard base64: what the client is configured with.
    std::string publicKeyBase64() const;
    // The envelope of exactly these manifest bytes.
    std::string envelope(const std::string &manifestBytes) const;
    const std::string &folder() const { return folder_; }

    // The archive name of a release, and its manifest for this service's
    // origin (call after start()).
    static std::string archiveName(const std::string &version, const std::string &sha256, const std::string &platform);
    nlohmann::ordered_json manifestFor(const std::string &version, const std::string &platform,
                                       const std::string &sha256, long long size) const;
    // Puts a release into the folder: the archive's bytes under its name and
    // the manifest for the platform; answers the manifest.
    nlohmann::ordered_json publish(const std::string &version, const std::string &platform,
                                   const std::string &archiveBytes);
    // The same for an archive file already on disk (hashed in chunks).
    nlohmann::ordered_json publishFile(const std::string &version, const std::string &platform,
                                       const std::string &archivePath);

    // The release feed: the signed envelope of client-updates/<platform>/
    // appcast.xml ({"items": [...]}). publishRelease puts the archive (linked)
    // under its name and makes it the feed's only item; answers the item.
    nlohmann::ordered_json releaseItemFor(const std::string &shortVersion, const std::string &build,
                                          const std::string &platform, const std::string &sha256, long long size) const;
    nlohmann::ordered_json publishRelease(const std::string &shortVersion, const std::string &build,
                                          const std::string &platform, const std::string &archivePath);
    void writeReleaseFeed(const std::string &platform, const nlohmann::ordered_json &feed);

    // Lower-case hexadecimal SHA-256 of a file, read in chunks.
    static std::string sha256OfFile(const std::string &path);

private:
    void serveManifest(const httplib::Request &req, httplib::Response &res);
    void serveSigned(const std::string &platform, const std::string &file, httplib::Response &res);
    void serveArchive(const httplib::Request &req, httplib::Response &res);
    void writeManifest(const std::string &platform, const nlohmann::ordered_json &manifest);
    void linkArchive(const std::string &name, const std::string &archivePath);

    std::string folder_;
    unsigned char publicKey_[32];
    unsigned char secretKey_[64];
};

} // namespace velmora::servers

// A certificate authority made at test time with the OpenSSL API, and a
// server certificate it signs for 127.0.0.1 and localhost: HTTPS tests trust
// exactly this CA and nothing on disk.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace velmora::testing {

// makeTestCertificates generates two P-256 keys, builds a self-signed authority and a server
// certificate, signs both with the authority's key, and hands everything back as PEM text.
// newCertificate fills the fields both share, addExtension attaches one extension per call, and
// pemOf serialises a finished object through a memory BIO. Names and extensions have to be in
// place before X509_sign, because the signature covers them. The result holds only strings, so the
// OpenSSL objects are freed before it is returned.
struct TestCertificates {
    std::string caPem;          // the authority's certificate
    std::string certificatePem; // the server's, signed by the authority
    std::string privateKeyPem;  // the server's key
};

namespace detail {

inline std::string pemOf(X509 *cert) {
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char *data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    // The pointer leads into the BIO's own buffer, which has no terminator: copy by length, and
    // before BIO_free.
    std::string out(data, size_t(len));
    BIO_free(bio);
    return out;
}

inline std::string pemOf(EVP_PKEY *key) {
    BIO *bio = BIO_new(BIO_s_mem());
    // A null cipher writes the key unencrypted, so no passphrase is needed to load it.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char *data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    std::string out(data, size_t(len));
    BIO_free(bio);
    return out;
}

inline void addExtension(X509 *cert, X509 *issuer, int nid, const char *value) {
    X509V3_CTX ctx;
    // "hash" is computed from the subject's public key found through this context, so the key must
    // already be set.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) throw std::runtime_error("bad certificate extension");
    // X509_add_ext stores a copy (-1 appends it), so ext is still ours to free.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

inline X509 *newCertificate(EVP_PKEY *key, const char *commonName, long serial) {
    X509 *cert = X509_new();
    // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // Starting an hour ago tolerates small clock differences.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 86400);
    X509_set_pubkey(cert, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>(commonName), -1, -1, 0);
    return cert;
}

} // namespace detail

inline TestCertificates makeTestCertificates(const char *authorityName = "Velmora Test CA") {
    EVP_PKEY *caKey = EVP_EC_gen("P-256");
    EVP_PKEY *serverKey = EVP_EC_gen("P-256");
    if (!caKey || !serverKey) throw std::runtime_error("cannot make test keys");
    X509 *ca = detail::newCertificate(caKey, authorityName, 1);
    X509_set_issuer_name(ca, X509_get_subject_name(ca));
    detail::addExtension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
    detail::addExtension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
    detail::addExtension(ca, ca, NID_subject_key_identifier, "hash");
    X509_sign(ca, caKey, EVP_sha256());

    X509 *server = detail::newCertificate(serverKey, "127.0.0.1", 2);
    X509_set_issuer_name(server, X509_get_subject_name(ca));
    detail::addExtension(server, ca, NID_basic_constraints, "critical,CA:FALSE");
    detail::addExtension(server, ca, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    detail::addExtension(server, ca, NID_ext_key_usage, "serverAuth");
    detail::addExtension(server, ca, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    X509_sign(server, caKey, EVP_sha256());

    TestCertificates out{detail::pemOf(ca), detail::pemOf(server), detail::pemOf(serverKey)};
    X509_free(ca);
    X509_free(server);
    EVP_PKEY_free(caKey);
    EVP_PKEY_free(serverKey);
    return out;
}

} // namespace velmora::testing

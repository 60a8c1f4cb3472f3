// The keychain's Secret Service module: libsecret behind the core's keychain.
#include "secret_service.h"

#include <libsecret/secret.h>

namespace {

// The attributes "home" and "key" together name one secret, so several homes can share a keyring
// without mixing their entries. The static object stays valid for all calls.
const SecretSchema *schema() {
    static const SecretSchema s = {"org.velmora.Keychain",
                                   SECRET_SCHEMA_NONE,
                                   {{"home", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {nullptr, SecretSchemaAttributeType(0)}},
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return &s;
}

GCancellable *asCancellable(void *cancel) { return static_cast<GCancellable *>(cancel); }

} // namespace

// The caller owns the returned reference and gives it back with velmora_secret_cancel_free, after
// the last operation that uses it.
void *velmora_secret_cancel_new() { return g_cancellable_new(); }

// May be called from another thread while an operation blocks. The object stays cancelled, so
// later operations given the same one fail as well.
void velmora_secret_cancel(void *cancel) { g_cancellable_cancel(asCancellable(cancel)); }

void velmora_secret_cancel_free(void *cancel) { g_object_unref(asCancellable(cancel)); }

// Adds the secrets of one home to entries, without clearing it first. False means that the search
// itself failed; a home without secrets gives true and adds nothing.
bool velmora_secret_load(const std::string &home, void *cancel, std::map<std::string, std::string> &entries) {
    GError *err = nullptr;
    // The table has no destroy functions and only borrows its strings, so home must outlive the
    // search.
    GHashTable *attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, (gpointer) "home", (gpointer)home.c_str());
    GList *items =
        secret_password_searchv_sync(schema(), attrs, SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                                     asCancellable(cancel), &err);
    g_hash_table_unref(attrs);
    if (err) {
        g_error_free(err);
        return false;
    }
    // An item without a key attribute, or whose secret cannot be retrieved, is left out and the
    // others still load. If two items carry the same key, the later one in the list wins.
    for (GList *l = items; l; l = l->next) {
        auto *item = SECRET_RETRIEVABLE(l->data);
        GHashTable *a = secret_retrievable_get_attributes(item);
        const char *key = a ? static_cast<const char *>(g_hash_table_lookup(a, "key")) : nullptr;
        GError *e2 = nullptr;
        SecretValue *value = secret_retrievable_retrieve_secret_sync(item, asCancellable(cancel), &e2);
        if (key && value) {
            gsize len = 0;
            const gchar *bytes = secret_value_get(value, &len);
            // The key points into the attribute table, so it is copied into the map before that
            // table is released below.
            entries[key] = std::string(bytes, len);
        }
        if (value) secret_value_unref(value);
        if (e2) g_error_free(e2);
        if (a) g_hash_table_unref(a);
    }
    // Frees the list and the reference it holds on each item.
    g_list_free_full(items, g_object_unref);
    return true;
}

bool velmora_secret_store(const std::string &home, const std::string &key, const std::string &label,
                          const std::string &secret, void *cancel) {
    GError *err = nullptr;
    // The trailing arguments are name and value pairs ended by a null pointer. An item with the
    // same attributes is replaced, so storing a key again updates it.
    secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                               asCancellable(cancel), &err, "home", home.c_str(), "key", key.c_str(), nullptr);
    if (!err) return true;
    g_error_free(err);
    return false;
}

// Removes what is stored under this home and key. A failure is dropped, so the caller cannot tell
// it from success.
void velmora_secret_clear(const std::string &home, const std::string &key, void *cancel) {
    GError *err = nullptr;
    secret_password_clear_sync(schema(), asCancellable(cancel), &err, "home", home.c_str(), "key", key.c_str(),
                               nullptr);
    if (err) g_error_free(err);
}

/*
 * Reaches the session's Secret Service through libsecret's blocking calls and translates its
 * objects and errors into the plain records and statuses of the interface. Connecting yields a
 * connection bound to the default collection, or a status that says why there is none. A
 * connection remembers the items it has found or created, and changes to an item go through that
 * memory. A handle must therefore come from a search or a creation on the same connection before
 * it can be used.
 */
#include "platform/keychain/SecretBackend.h"

#include <libsecret/secret.h>

namespace kestrion {

namespace {

// The deleters below tie each GLib or libsecret reference to a unique_ptr, so early returns
// release what they hold. Each pointer must be given a reference of its own, never a borrowed one.
struct ObjectDeleter {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
using ServicePtr = std::unique_ptr<SecretService, ObjectDeleter>;
using CollectionPtr = std::unique_ptr<SecretCollection, ObjectDeleter>;
using ItemPtr = std::unique_ptr<SecretItem, ObjectDeleter>;

struct TableDeleter {
    void operator()(GHashTable* table) const {
        if (table) g_hash_table_unref(table);
    }
};
using TablePtr = std::unique_ptr<GHashTable, TableDeleter>;

struct ValueDeleter {
    void operator()(SecretValue* value) const {
        if (value) secret_value_unref(value);
    }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueDeleter>;

struct ErrorDeleter {
    void operator()(GError* error) const {
        if (error) g_error_free(error);
    }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

struct TextDeleter {
    void operator()(gchar* text) const { g_free(text); }
};
using TextPtr = std::unique_ptr<gchar, TextDeleter>;

// Items are matched on their attributes alone, like generic passwords: the
// schema declares them but its name is not part of a search.
const SecretSchema* schema() {
    // Built once and kept for the life of the process, so the pointer handed out stays valid.
    static const SecretSchema value = [] {
        // Zeroing matters: the first attribute without a name ends the list, here the fourth.
        SecretSchema schema{};
        schema.name = "com.quillhaven.kestrion.PairingKey";
        schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        schema.attributes[2] = {"description", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return schema;
    }();
    return &value;
}

// Reduces a GLib error to one of the interface's statuses. A call that failed without leaving an
// error counts as a general failure, so the result is never success.
std::int32_t statusOf(const GError* error) {
    if (!error) return secretStatus::ioError;
    if (error->domain == SECRET_ERROR) {
        if (error->code == SECRET_ERROR_IS_LOCKED) return secretStatus::interactionNotAllowed;
        if (error->code == SECRET_ERROR_NO_SUCH_OBJECT) return secretStatus::itemNotFound;
        return secretStatus::ioError;
    }
    // Errors from the bus itself, such as a service that nobody provides, are taken as no key
    // service answering.
    if (error->domain == G_DBUS_ERROR) return secretStatus::notAvailable;
    // I/O errors are read as a lost or missing connection, except the generic code for a D-Bus
    // error GLib could not map, which falls to the general failure.
    if (error->domain == G_IO_ERROR && error->code != G_IO_ERROR_DBUS_ERROR) return secretStatus::notAvailable;
    return secretStatus::ioError;
}

TablePtr tableOf(const SecretAttributes& attributes) {
    // The table frees its keys and values with g_free, which is why both are duplicated with
    // g_strdup on the way in.
    TablePtr table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    for (const auto& [name, value] : attributes) {
        g_hash_table_insert(table.get(), g_strdup(name.c_str()), g_strdup(value.c_str()));
    }
    return table;
}

SecretAttributes attributesOf(SecretItem* item) {
    SecretAttributes attributes;
    TablePtr table(secret_item_get_attributes(item));
    if (!table) return attributes;
    GHashTableIter iterator;
    gpointer name = nullptr;
    gpointer value = nullptr;
    g_hash_table_iter_init(&iterator, table.get());
    while (g_hash_table_iter_next(&iterator, &name, &value)) {
        // The strings are copied here, since they belong to the table and go with it on return.
        attributes[static_cast<const char*>(name)] = static_cast<const char*>(value);
    }
    return attributes;
}

ValuePtr valueOf(const std::vector<std::uint8_t>& secret) {
    // Libsecret copies the bytes, so the vector need not outlive the call. The length is passed
    // because a secret may contain zero bytes.
    return ValuePtr(secret_value_new(reinterpret_cast<const gchar*>(secret.data()), static_cast<gssize>(secret.size()),
                                     "application/octet-stream"));
}

// The D-Bus object path identifies the item within the service.
std::string handleOf(SecretItem* item) { return g_dbus_proxy_get_object_path(G_DBUS_PROXY(item)); }

class SecretServiceConnection final : public SecretConnection {
public:
    SecretServiceConnection(ServicePtr service, CollectionPtr collection)
        : service_(std::move(service)), collection_(std::move(collection)) {}

    Found search(const SecretAttributes& query, bool withSecrets) override {
        Found found;
        int flags = SECRET_SEARCH_ALL;
        if (withSecrets) flags |= SECRET_SEARCH_LOAD_SECRETS;
        auto table = tableOf(query);
        GError* raw = nullptr;
        // The whole collection is searched and each match returned, not just the first; secrets
        // are loaded only on request.
        GList* list = secret_collection_search_sync(collection_.get(), schema(), table.get(),
                                                    static_cast<SecretSearchFlags>(flags), nullptr, &raw);
        ErrorPtr error(raw);
        for (GList* entry = list; entry; entry = entry->next) {
            // The list holds a reference to each item; the pointer takes it over, so only the
            // list's nodes remain to be freed after the loop.
            ItemPtr item(static_cast<SecretItem*>(entry->data));
            SecretRecord record;
            record.handle = handleOf(item.get());
            record.attributes = attributesOf(item.get());
            TextPtr label(secret_item_get_label(item.get()));
            if (label) record.label = label.get();
            record.created = secret_item_get_created(item.get());
            if (withSecrets) {
                ValuePtr value(secret_item_get_secret(item.get()));
                gsize length = 0;
                const gchar* bytes = value ? secret_value_get(value.get(), &length) : nullptr;
                // A secret that could not be loaded leaves the field empty, while one of zero
                // length can still be present as an empty vector.
                if (bytes) {
                    auto* begin = reinterpret_cast<const std::uint8_t*>(bytes);
                    record.secret.emplace(begin, begin + length);
                }
            }
            found.items.push_back(std::move(record));
            // The record has already been moved, so the handle is read from its new place. Keeping
            // the item alive lets later changes use it without another lookup; finding it again
            // replaces the older object.
            items_[found.items.back().handle] = std::move(item);
        }
        g_list_free(list);
        if (error) {
            found.status = statusOf(error.get());
            // A failed search gives no partial list, so a caller never mistakes some of the
            // matches for all of them.
            found.items.clear();
        }
        return found;
    }

    std::pair<std::int32_t, std::string> create(const SecretAttributes& attributes, const std::string& label,
                                                const std::vector<std::uint8_t>& secret) override {
        auto table = tableOf(attributes);
        auto value = valueOf(secret);
        GError* raw = nullptr;
        // Without the replace flag, an item with the same attributes is not overwritten: creating
        // twice can leave two items.
        ItemPtr item(secret_item_create_sync(collection_.get(), schema(), table.get(), label.c_str(), value.get(),
                                             SECRET_ITEM_CREATE_NONE, nullptr, &raw));
        ErrorPtr error(raw);
        if (!item) return {statusOf(error.get()), {}};
        auto handle = handleOf(item.get());
        // Remembered at once, so the new handle can be changed or removed without a search first.
        items_[handle] = std::move(item);
        return {secretStatus::success, handle};
    }

    std::int32_t remove(const std::string& handle) override {
        auto* item = find(handle);
        // This also answers for an item that exists in the service but has not been seen on this
        // connection.
        if (!item) return secretStatus::itemNotFound;
        GError* raw = nullptr;
        bool removed = secret_item_delete_sync(item, nullptr, &raw);
        ErrorPtr error(raw);
        return removed ? secretStatus::success : statusOf(error.get());
    }

    std::int32_t setSecret(const std::string& handle, const std::vector<std::uint8_t>& secret) override {
        auto* item = find(handle);
        if (!item) return secretStatus::itemNotFound;
        // The value object must live until the blocking call below returns, which its scope
        // ensures.
        auto value = valueOf(secret);
        GError* raw = nullptr;
        bool done = secret_item_set_secret_sync(item, value.get(), nullptr, &raw);
        ErrorPtr error(raw);
        return done ? secretStatus::success : statusOf(error.get());
    }

    std::int32_t setLabel(const std::string& handle, const std::string& label) override {
        auto* item = find(handle);
        if (!item) return secretStatus::itemNotFound;
        GError* raw = nullptr;
        bool done = secret_item_set_label_sync(item, label.c_str(), nullptr, &raw);
        ErrorPtr error(raw);
        return done ? secretStatus::success : statusOf(error.get());
    }

    std::int32_t setAttributes(const std::string& handle, const SecretAttributes& attributes) override {
        auto* item = find(handle);
        if (!item) return secretStatus::itemNotFound;
        auto table = tableOf(attributes);
        GError* raw = nullptr;
        // No schema: the attributes are written as given, the schema name included.
        bool done = secret_item_set_attributes_sync(item, nullptr, table.get(), nullptr, &raw);
        ErrorPtr error(raw);
        return done ? secretStatus::success : statusOf(error.get());
    }

private:
    // The pointer is borrowed from the map, which keeps ownership; callers must not release it.
    SecretItem* find(const std::string& handle) {
        auto found = items_.find(handle);
        return found == items_.end() ? nullptr : found->second.get();
    }

    // Members are destroyed in reverse order, so the items go before their collection and the
    // collection before the service.
    ServicePtr service_;
    CollectionPtr collection_;
    std::map<std::string, ItemPtr> items_;
};

class SecretServiceBackend final : public SecretBackend {
public:
    std::pair<std::int32_t, std::unique_ptr<SecretConnection>> connect() override {
        GError* raw = nullptr;
        // The session is opened along with the service because secrets are passed through it.
        ServicePtr service(
            secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
        ErrorPtr error(raw);
        // Whatever the cause, failing to open the service is reported as no key service.
        if (!service) return {secretStatus::notAvailable, nullptr};
        // GLib expects the error pointer to be null before each call that may set it.
        raw = nullptr;
        CollectionPtr collection(secret_collection_for_alias_sync(service.get(), SECRET_COLLECTION_DEFAULT,
                                                                  SECRET_COLLECTION_NONE, nullptr, &raw));
        error.reset(raw);
        // Two different answers: an error means the lookup failed, while no error and no
        // collection means the default alias points nowhere.
        if (error) return {statusOf(error.get()), nullptr};
        if (!collection) return {secretStatus::noDefaultCollection, nullptr};
        // Unlocking would ask the person; the caller gets its answer now instead.
        if (secret_collection_get_locked(collection.get())) return {secretStatus::interactionNotAllowed, nullptr};
        return {secretStatus::success,
                std::make_unique<SecretServiceConnection>(std::move(service), std::move(collection))};
    }
};

} // namespace

// The backend holds no state of its own; each connect opens a separate connection with its own
// remembered items.
std::shared_ptr<SecretBackend> secretServiceBackend() { return std::make_shared<SecretServiceBackend>(); }

} // namespace kestrion

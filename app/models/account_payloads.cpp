/*
 * Converts between the account server's JSON and typed records, fromJson reading and toJson
 * writing. Some fields throw PayloadTypeError on a wrong type while others fall back to a default,
 * so which of the two a field does decides whether one odd value rejects the whole record. A
 * listed peer passes through PeerPayload::fromJson and then toPeer, which renames its members to
 * the keys handed to Peer::fromJson. The sign-in request is only written and its answer only read.
 */
#include "models/account_payloads.h"

#include <QDebug>

namespace velmora {

namespace {

std::string utf8(const QString &s) { return s.toStdString(); }

// Runs the type check of payloadOptText and drops the text, for fields that must be well formed
// but are not stored.
void requireTextOrNull(const OrderedJson &json, const char *key) { (void)payloadOptText(json, key); }

// Absent and null pass. A float is refused even when its value is whole, such as 1.0.
void requireIntegerOrNull(const OrderedJson &json, const char *key) {
    auto it = json.find(key);
    if (it == json.end() || it->is_null() || it->is_number_integer()) return;
    throw PayloadTypeError(std::string("type error: \"") + key + "\" is " + it->type_name() + ", not an integer");
}

void requireObject(const OrderedJson &json, const char *what) {
    if (!json.is_object()) throw PayloadTypeError(std::string("type error: ") + what + " is " + json.type_name());
}

} // namespace

PeerPayload PeerPayload::fromJson(const OrderedJson &json) {
    requireObject(json, "a server peer");
    PeerPayload p;
    p.id = payloadText(json, "id");
    // Anything but an object leaves info as the empty object, so toPeer can look members up in it
    // without a check.
    if (auto it = json.find("info"); it != json.end() && it->is_object()) p.info = *it;
    // Status and user are checked but not kept: a wrong type in either rejects the peer.
    requireIntegerOrNull(json, "status");
    requireTextOrNull(json, "user");
    p.userName = payloadText(json, "user_name");
    p.deviceGroupName = payloadText(json, "device_group_name");
    p.note = payloadText(json, "note");
    return p;
}

std::optional<QString> PeerPayload::platformOf(const OrderedJson &os) {
    if (os.is_null()) return std::nullopt;
    const QString text =
        os.is_string() ? QString::fromStdString(os.get<std::string>()) : QString::fromStdString(os.dump());
    // Only the part before the first " / " is compared, so "Windows / x" gives "windows". split
    // returns at least one part even for an empty text, so first() has an element to take.
    const QString first = text.split(QStringLiteral(" / ")).first().toLower();
    if (first == QLatin1String("windows")) return QStringLiteral("Windows");
    if (first == QLatin1String("linux")) return QStringLiteral("Linux");
    if (first == QLatin1String("macos")) return QStringLiteral("Mac OS");
    if (first == QLatin1String("android")) return QStringLiteral("Android");
    // Catches names that only contain the word: "Arch Linux / x" fails the exact matches above and
    // still gives "Linux".
    if (text.toLower().contains(QLatin1String("linux"))) return QStringLiteral("Linux");
    return std::nullopt;
}

Peer PeerPayload::toPeer(VelmoraImpl *core) const {
    OrderedJson j = OrderedJson::object();
    j["id"] = utf8(id);
    j["loginName"] = utf8(userName);
    // A member missing from info becomes null, so the object given to Peer::fromJson has the same
    // keys for every peer.
    auto member = [&](const char *key) {
        auto it = info.find(key);
        return it == info.end() ? OrderedJson(nullptr) : *it;
    };
    j["username"] = member("username");
    const std::optional<QString> platform = platformOf(member("os"));
    j["platform"] = platform ? OrderedJson(utf8(*platform)) : OrderedJson(nullptr);
    j["hostname"] = member("device_name");
    j["device_group_name"] = utf8(deviceGroupName);
    j["note"] = utf8(note);
    return Peer::fromJson(j, core);
}

UserPayload UserPayload::fromJson(const OrderedJson &json) {
    requireObject(json, "a user");
    UserPayload u;
    u.name = payloadText(json, "name");
    u.displayName = payloadText(json, "display_name");
    u.avatar = payloadText(json, "avatar");
    u.email = payloadText(json, "email");
    requireTextOrNull(json, "note");
    requireTextOrNull(json, "verifier");
    // Read as a double, so 0 and 0.0 both mean disabled. Any other number than 0 and -1 counts as
    // normal, and a status that is no number leaves the default, normal.
    if (auto it = json.find("status"); it != json.end() && it->is_number()) {
        const double s = it->get<double>();
        u.status = s == 0 ? UserStatus::kDisabled : s == -1 ? UserStatus::kUnverified : UserStatus::kNormal;
    }
    // Only a JSON true makes an admin; 1 or "true" gives false without an error.
    if (auto it = json.find("is_admin"); it != json.end()) u.isAdmin = it->is_boolean() && it->get<bool>();
    return u;
}

// Email and isAdmin are left out, so a user stored this way and read back has an empty email and
// no admin flag. The status is written in its normal form: one read as 2 goes out as 1.
OrderedJson UserPayload::toJson() const {
    OrderedJson j = OrderedJson::object();
    j["name"] = utf8(name);
    j["display_name"] = utf8(displayName);
    j["avatar"] = utf8(avatar);
    j["status"] = status == UserStatus::kDisabled ? 0 : status == UserStatus::kUnverified ? -1 : 1;
    return j;
}

OrderedJson UserPayload::toGroupCacheJson() const {
    OrderedJson j = OrderedJson::object();
    j["name"] = utf8(name);
    j["display_name"] = utf8(displayName);
    return j;
}

void to_json(OrderedJson &json, const UserPayload &user) { json = user.toJson(); }

DeviceGroupPayload DeviceGroupPayload::fromJson(const OrderedJson &json) {
    requireObject(json, "a device group");
    return DeviceGroupPayload{payloadText(json, "name")};
}

OrderedJson DeviceGroupPayload::toGroupCacheJson() const {
    OrderedJson j = OrderedJson::object();
    j["name"] = utf8(name);
    return j;
}

OrderedJson LoginRequest::toJson() const {
    OrderedJson j = OrderedJson::object();
    // Unset optionals leave their key out of the body, while a set but empty text is still sent as
    // "".
    if (username) j["username"] = utf8(*username);
    if (password) j["password"] = utf8(*password);
    j["id"] = utf8(id);
    j["uuid"] = utf8(uuid);
    j["autoLogin"] = true;
    j["type"] = utf8(type);
    if (verificationCode) j["verificationCode"] = utf8(*verificationCode);
    if (tfaCode) j["tfaCode"] = utf8(*tfaCode);
    if (secret) j["secret"] = utf8(*secret);
    // With exceptions off, malformed text gives a discarded value, which is no object either, so
    // both failures reach the branch below and the sign-in goes on with an empty object.
    OrderedJson device = OrderedJson::parse(deviceInfo.toStdString(), nullptr, false);
    if (!device.is_object()) {
        qDebug().noquote() << QStringLiteral("Failed to decode get device info: ") +
                                  (device.is_discarded() ? QStringLiteral("not a JSON text")
                                                         : QStringLiteral("not a JSON object"));
        device = OrderedJson::object();
    }
    j["deviceInfo"] = std::move(device);
    return j;
}

void to_json(OrderedJson &json, const LoginRequest &request) { json = request.toJson(); }

LoginResponse LoginResponse::fromJson(const OrderedJson &json) {
    requireObject(json, "a sign-in answer");
    LoginResponse r;
    r.accessToken = payloadOptText(json, "access_token");
    r.type = payloadOptText(json, "type");
    r.tfaType = payloadOptText(json, "tfa_type");
    r.secret = payloadOptText(json, "secret");
    // A null user counts as none. Any other non-object is refused here, so that the message names
    // the field.
    if (auto it = json.find("user"); it != json.end() && !it->is_null()) {
        if (!it->is_object()) throw PayloadTypeError(std::string("type error: \"user\" is ") + it->type_name());
        r.user = UserPayload::fromJson(*it);
    }
    return r;
}

// The base class is built before the members, so the message is composed from error before error_
// moves it away.
RequestException::RequestException(int statusCode, QString error)
    : std::runtime_error(
          ("RequestException, statusCode: " + QString::number(statusCode) + ", error: " + error).toStdString()),
      statusCode_(statusCode), error_(std::move(error)) {}

QString RequestException::text() const { return QString::fromStdString(what()); }

} // namespace velmora

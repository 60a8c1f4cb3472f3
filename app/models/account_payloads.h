// The records exchanged with the account server: a listed peer, a user, a
// device group, the sign-in request and answer, and a request's error.
#pragma once

#include "models/peer.h"

#include <QString>

#include <optional>
#include <stdexcept>

namespace velmora {

class VelmoraImpl;

class PeerPayload {
public:
    QString id;
    OrderedJson info = OrderedJson::object();
    QString userName, deviceGroupName, note;

    static PeerPayload fromJson(const OrderedJson &json);
    // The peer as the lists hold it (read through Peer::fromJson).
    Peer toPeer(VelmoraImpl *core = nullptr) const;
    // The platform name of an "os" value: "Windows", "Linux", "Mac OS",
    // "Android", or none.
    static std::optional<QString> platformOf(const OrderedJson &os);
};

enum class UserStatus { kDisabled, kNormal, kUnverified };

class UserPayload {
public:
    QString name, displayName, avatar, email;
    UserStatus status = UserStatus::kNormal;
    bool isAdmin = false;

    static UserPayload fromJson(const OrderedJson &json);
    // The stored form ("user_info"): name, display_name, avatar, status.
    OrderedJson toJson() const;
    OrderedJson toGroupCacheJson() const;
    QString displayNameOrName() const { return displayName.trimmed().isEmpty() ? name : displayName; }
    bool operator==(const UserPayload &) const = default;
};

void to_json(OrderedJson &json, const UserPayload &user);

class DeviceGroupPayload {
public:
    QString name;
    static DeviceGroupPayload fromJson(const OrderedJson &json);
    OrderedJson toGroupCacheJson() const;
    bool operator==(const DeviceGroupPayload &) const = default;
};

class LoginRequest {
public:
    std::optional<QString> username, password;
    QString id, uuid;
    bool autoLogin = true;
    QString type; // "account" or "email_code"
    std::optional<QString> verificationCode, tfaCode, secret;
    // The core's description of this device, sent as "deviceInfo" (an empty
    // object when it is no JSON object).
    QString deviceInfo;

    // Keys in a fixed order; the password travels only in this body.
    OrderedJson toJson() const;
};

void to_json(OrderedJson &json, const LoginRequest &request);

class LoginResponse {
public:
    std::optional<QString> accessToken, type, tfaType, secret;
    std::optional<UserPayload> user;

    static LoginResponse fromJson(const OrderedJson &json);
};

// The error of an account request: the HTTP status (0 when the server
// answered 200 with an "error") and the server's error text.
class RequestException : public std::runtime_error {
public:
    RequestException(int statusCode, QString error);
    int statusCode() const { return statusCode_; }
    const QString &error() const { return error_; }
    QString text() const;

private:
    int statusCode_;
    QString error_;
};

} // namespace velmora

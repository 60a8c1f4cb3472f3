// The demo member service as its contract says, seen by a plain HTTP client.
#include "orvo_fixture.h"

using namespace velmora;
using namespace velmora::testing;

namespace {

// The false turns parse exceptions off, so a body that is not JSON gives a discarded value. The
// result must hold a response, which is why each caller asserts it first.
nlohmann::json bodyOf(const httplib::Result &r) { return nlohmann::json::parse(r->body, nullptr, false); }

// Keeps the name=value part that a Cookie header needs: "orvo.sid.user=abc; Path=/" becomes
// "orvo.sid.user=abc". Without a semicolon, find gives npos and the whole header is returned.
std::string sessionCookieOf(const httplib::Result &r) {
    const std::string header = r->get_header_value("Set-Cookie");
    return header.substr(0, header.find(';'));
}

TEST(DemoMemberServiceTest, SignInListAndSignOut) {
    // The 600 is the session length in seconds and comes back below as Max-Age=600.
    servers::MemberService service({memberData(), 600, std::nullopt});
    httplib::Client client(service.start());

    auto wrong = client.Post("/user/login", R"({"email":"ada@example.test","password":"nope"})", "application/json");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 401);
    EXPECT_EQ(bodyOf(wrong)["message"], "帳號或密碼錯誤");
    EXPECT_EQ(bodyOf(wrong)["reason"], "invalid_credentials");
    EXPECT_FALSE(wrong->has_header("Set-Cookie"));

    // This sign-in names the member by phone, while the failed one above used the email, so both
    // forms of the request are covered.
    auto right =
        client.Post("/user/login", R"({"phone":"0911222333","password":"Correct-Horse-7"})", "application/json");
    ASSERT_TRUE(right);
    EXPECT_EQ(right->status, 200);
    EXPECT_EQ(bodyOf(right)["code"], 200);
    const std::string setCookie = right->get_header_value("Set-Cookie");
    EXPECT_EQ(setCookie.rfind("orvo.sid.user=", 0), 0u);
    EXPECT_NE(setCookie.find("; Path=/; HttpOnly; Max-Age=600"), std::string::npos);
    EXPECT_EQ(setCookie.find("Secure"), std::string::npos) << "Secure only over https";
    // The client keeps no cookies of its own. Each request that should count as signed in has to
    // be given this header.
    const httplib::Headers withCookie = {{"Cookie", sessionCookieOf(right)}};

    auto none = client.Get("/api/remote/computers");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 401);
    EXPECT_EQ(bodyOf(none)["message"], "登入已失效，請重新登入");

    auto list = client.Get("/api/remote/computers", withCookie);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->status, 200);
    const auto data = bodyOf(list)["data"];
    EXPECT_EQ(data["account"]["name"], "Ada");
    ASSERT_EQ(data["computers"].size(), 2u) << "only the member's own computers";
    EXPECT_TRUE(data["computers"][0]["expiresAt"].get<std::string>().ends_with("Z"));
    EXPECT_FALSE(data["computers"][0].contains("leaseDays"));

    auto out = client.Post("/user/logout", withCookie, "{}", "application/json");
    ASSERT_TRUE(out);
    EXPECT_EQ(out->status, 200);
    // The same cookie is sent once more. A 401 now shows that logout ended the session in the
    // service, not just the client's copy of the cookie.
    auto after = client.Get("/api/remote/computers", withCookie);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 401);
}

TEST(DemoMemberServiceTest, ExpiredSessionIsRefused) {
    // A length of zero makes the session expire as soon as it is made. The sign-in still answers
    // 200 and sets a cookie, and the refusal comes with the first request that uses it.
    servers::MemberService service({memberData(), 0, std::nullopt});
    httplib::Client client(service.start());
    auto right =
        client.Post("/user/login", R"({"email":"ADA@example.test","password":"Correct-Horse-7"})", "application/json");
    ASSERT_TRUE(right);
    EXPECT_EQ(right->status, 200);
    auto list = client.Get("/api/remote/computers", {{"Cookie", sessionCookieOf(right)}});
    ASSERT_TRUE(list);
    EXPECT_EQ(list->status, 401);
}

TEST(DemoMemberServiceTest, MemberWithoutPasswordCannotSignIn) {
    auto data = memberData();
    // The key is erased rather than set to empty text. A missing password must not be read as an
    // empty one, or the empty password sent below would match it.
    data["members"][0].erase("password");
    servers::MemberService service({data, 600, std::nullopt});
    httplib::Client client(service.start());
    auto attempt = client.Post("/user/login", R"({"email":"ada@example.test","password":""})", "application/json");
    ASSERT_TRUE(attempt);
    EXPECT_EQ(attempt->status, 401);
}

} // namespace

#pragma once
// Authentication of the REST API: a middleware that admits requests with HTTP Basic credentials
// (checked by the native credential operation) or with a bearer token the service issued, the
// token endpoint (password grant), the credential probe and client registration.
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rest/auth_throttle.h"
#include "rest/rest_server.h"

namespace orv {

// (product id, user name, password) -> accepted.
using CredCheck = std::function<asio::awaitable<bool>(std::string, std::string, std::string)>;

struct AuthSettings {
  std::string tokenKey;      // HMAC-SHA-256 key of issued tokens (deployment setting)
  std::string clientSecret;  // handed to registering clients (deployment setting)
  std::string hostName;      // issuer of the tokens: the local host name
};

// The body of a successful token request.
class JsonAuthToken : public Rec<JsonAuthToken, JsonData> {
 public:
  std::string accessToken;
  std::string tokenType = "bearer";
  int64_t expiresIn = 0;
  static const FieldList<JsonAuthToken>& fields();
};

class RestServerAuth : public RestServer {
 public:
  using RestServer::RestServer;

  // Stores the root provider, the credential check and the two settings; once only.
  void initAuthentication(RestProviderRoot& provider, CredCheck authenticator,
                          AuthSettings settings);
  // Appends the middleware to the pipeline and registers GET AuthGrant, POST RegisterClient and
  // POST AuthGrant on the root.
  void addAuthentication();

  // A path outside /api/ that needs credentials all the same (GET /metrics): without valid ones
  // it is answered 401 like the API, and failed checks count in the same throttle.
  void protectPath(std::string path) { protectedPaths_.push_back(std::move(path)); }
  bool isProtectedPath(std::string_view path) const {
    return std::find(protectedPaths_.begin(), protectedPaths_.end(), path) != protectedPaths_.end();
  }

  asio::awaitable<std::optional<HttpResponse>> _authenticationHandler(HttpRequest& req);
  asio::awaitable<std::optional<HttpResponse>> _validateAuthHdr(HttpRequest& req,
                                                                const RestRsrc& rsrc);
  // A request whose credentials were accepted: its user, that user's role now, and the check of
  // the route's role (the 403 answer, or absent).
  std::optional<HttpResponse> admitUser(HttpRequest& req, std::string user, bool basic);
  void auditSigninFailed(const HttpRequest& req, std::string user, std::string reason) const;
  void auditSigninFailed(std::string user, std::string address, std::string method,
                         std::string path, std::string reason) const;
  static HttpResponse _tokenCreateErr(std::string_view code);

  // The credential check behind the throttle: false without a check while (user, address) is
  // locked out, false when the check fails or cannot be made. A refusal is recorded in the audit
  // trail as a failed sign-in of `method` `path`.
  asio::awaitable<bool> checkCredentials(std::string user, std::string password,
                                         std::string address, std::string method = {},
                                         std::string path = {});

  asio::awaitable<HttpResponse> getAuthGrant(HttpRequest& req);
  asio::awaitable<HttpResponse> postAuthGrant(HttpRequest& req);
  asio::awaitable<HttpResponse> postRegisterClient(HttpRequest& req);

 private:
  RestProviderRoot* authProvider_ = nullptr;
  CredCheck authenticator_;
  AuthSettings authSettings_;
  AuthThrottle throttle_;
  std::vector<std::string> protectedPaths_;
};

}  // namespace orv

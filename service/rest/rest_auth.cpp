/*
 * Authenticates REST requests and serves the token and client-registration endpoints.
 * initAuthentication must run first: addAuthentication throws without it, then installs the
 * middleware and the three routes. The middleware passes preflight, unprotected non-API paths, the
 * root and the two open endpoints. It sends every other request to _validateAuthHdr, which admits
 * Basic credentials through checkCredentials (the throttle wrapped around the configured check) or
 * a bearer token bound to the caller's client id. admitUser then sets the user and role and
 * applies the route's privilege check; failures are audited as signin-failed and answered 401.
 */
#include "rest/rest_auth.h"

#include <unistd.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <climits>
#include <stdexcept>

#include "rest/auth_token.h"
#include "rest/url_form.h"

namespace orv {

namespace {

// The request header compared with the client id stored in a bearer token; postAuthGrant puts the
// form's or Basic header's client id into each token it issues.
constexpr std::string_view kClientIdHeader = "tarvik-client-id";

int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A time-based UUID as lower-case text: 36 characters plus the terminating null fill the 37-byte
// buffer.
std::string newClientId() {
  uuid_t uu;
  uuid_generate_time(uu);
  char text[37];
  uuid_unparse_lower(uu, text);
  return text;
}

}  // namespace

// Built once on first use; all three fields are always written, and token_type keeps its default
// "bearer" unless changed.
const FieldList<JsonAuthToken>& JsonAuthToken::fields() {
  static const FieldList<JsonAuthToken> f{
      field("access_token", &JsonAuthToken::accessToken, Presence::Always),
      field("token_type", &JsonAuthToken::tokenType, Presence::Always),
      field("expires_in", &JsonAuthToken::expiresIn, Presence::Always)};
  return f;
}

void RestServerAuth::initAuthentication(RestProviderRoot& provider, CredCheck authenticator,
                                        AuthSettings settings) {
  // A second call throws instead of replacing the provider, the credential check and the settings.
  if (authProvider_ != nullptr) throw std::logic_error("authentication provider set twice");
  authProvider_ = &provider;
  authenticator_ = std::move(authenticator);
  authSettings_ = std::move(settings);
}

void RestServerAuth::addAuthentication() {
  // The middleware and the three handlers dereference authProvider_, so registering them before
  // initAuthentication is refused.
  if (authProvider_ == nullptr)
    throw std::logic_error("authentication used before initAuthentication");
  // The middleware answers a request by returning a response, or returns nothing to let it
  // continue.
  addMiddleware([this](HttpRequest& req) { return _authenticationHandler(req); });
  // Routes on the root template: /api/v<apiVersion>/AuthGrant and .../RegisterClient.
  RestRsrcRoot grant(std::nullopt, "AuthGrant");
  RestRsrcRoot reg(std::nullopt, "RegisterClient");
  // GET AuthGrant is the credential probe: the middleware checks its Authorization header, and the
  // handler only answers an empty record.
  addRestGetHandler("/api/v<apiVersion>/AuthGrant", grant,
                    [this](HttpRequest& req) { return getAuthGrant(req); });
  // POST RegisterClient and POST AuthGrant are let through by the middleware without any header
  // check; POST AuthGrant checks the user's credentials itself.
  addRestPostHandler("/api/v<apiVersion>/RegisterClient", Role::none, reg,
                     [this](HttpRequest& req) { return postRegisterClient(req); });
  addRestPostHandler("/api/v<apiVersion>/AuthGrant", Role::none, grant,
                     [this](HttpRequest& req) { return postAuthGrant(req); });
}

asio::awaitable<std::optional<HttpResponse>> RestServerAuth::_authenticationHandler(
    HttpRequest& req) {
  // Outside /api/, only paths listed by protectPath are checked; preflight OPTIONS requests always
  // pass.
  if (!req.path.starts_with("/api/")) {
    if (req.method == "OPTIONS" || !isProtectedPath(req.path)) co_return std::nullopt;
    // A protected path outside the API (GET /metrics): credentials as for the API.
    RestRsrcRoot root;
    if (auto origin = req.header("origin")) root.origin = std::string(*origin);
    co_return co_await _validateAuthHdr(req, root);
  }
  if (req.method == "OPTIONS") co_return std::nullopt;
  // A request the provider refuses is answered with that refusal before any credential check.
  auto v = authProvider_->validateRequest(req);
  if (v.error) co_return std::move(v.error);
  const std::string sub = v.rsrc->subNode.value_or("");
  // A request for the root itself, with no sub-node, passes without credentials.
  if (sub.empty()) co_return std::nullopt;
  // Only POST is exempt: GET AuthGrant falls through to the header check below.
  if (sub == "AuthGrant" && req.method == "POST") co_return std::nullopt;
  if (sub == "RegisterClient") co_return std::nullopt;
  co_return co_await _validateAuthHdr(req, *v.rsrc);
}

asio::awaitable<std::optional<HttpResponse>> RestServerAuth::_validateAuthHdr(
    HttpRequest& req, const RestRsrc& rsrc) {
  auto header = req.header("authorization");
  auto creds = parseAuthHdr(header);
  std::optional<std::string> tokenError;
  if (creds && creds->isBasic()) {
    auto check = checkCredentials(creds->user, creds->password, req.remoteAddress, req.method,
                                  req.path);
    // A refused or throttled Basic check has already been audited inside checkCredentials, so only
    // the plain 401 remains.
    if (co_await std::move(check)) co_return admitUser(req, creds->user, true);
  } else if (creds && creds->isBearer()) {
    auto check = tokenVerify(creds->token, authSettings_.tokenKey, authSettings_.hostName);
    if (check.valid) {
      // A valid token counts only from the client it was issued to. A missing or different
      // tarvik-client-id header, or a token without a client id, is audited as client_mismatch and
      // gets the plain-text 401.
      auto cid = req.header(kClientIdHeader);
      if (check.clientId && cid && *cid == *check.clientId)
        co_return admitUser(req, check.user.value_or(""), false);
      auditSigninFailed(req, check.user.value_or(""), "client_mismatch");
    } else {
      // Only an invalid token gets the JSON error body instead of plain text.
      tokenError = "invalid_token";
      auditSigninFailed(req, "", "invalid_token");
    }
  } else if (header) {
    // A header that is neither Basic nor Bearer, or does not parse, is audited; a request with no
    // header at all is not.
    auditSigninFailed(req, "", "bad_credentials");
  }

  HttpResponse rsp;
  rsp.status = 401;
  // The Basic challenge goes out only when no header came, and never for AuthGrant, so an
  // unauthenticated probe gets a 401 without a www-authenticate header.
  if (!header && rsrc.subNode.value_or("") != "AuthGrant")
    rsp.headers.emplace_back("www-authenticate",
                             "Basic realm=\"" + config.product.productName + "\"");
  for (auto& h : restRsrcCors(rsrc)) rsp.headers.push_back(std::move(h));
  if (tokenError) {
    rsp.headers.emplace_back("content-type", "application/json");
    rsp.body = jsonEncode(Json{{"error", *tokenError}});
  } else {
    rsp.headers.emplace_back("content-type", "text/plain; charset=utf-8");
    rsp.body = "Unauthorized";
  }
  co_return rsp;
}

std::optional<HttpResponse> RestServerAuth::admitUser(HttpRequest& req, std::string user,
                                                      bool basic) {
  // The connection has shown valid credentials: it gets the long keep-alive.
  req.authenticated = true;
  // The role is looked up at every request: a role taken away holds from the next reload on,
  // for tokens issued before too.
  req.role = roles->roleOf(user);
  req.user = std::move(user);
  // Only Basic sign-ins are recorded as signed in; requests admitted by a bearer token add no
  // audit entry here.
  if (basic && audit)
    audit->signedIn(req.user, std::string(roleName(req.role)), req.remoteAddress, req.method,
                    req.path);
  return checkPrivilege(req);
}

void RestServerAuth::auditSigninFailed(const HttpRequest& req, std::string user,
                                       std::string reason) const {
  auditSigninFailed(std::move(user), req.remoteAddress, req.method, req.path, std::move(reason));
}

void RestServerAuth::auditSigninFailed(std::string user, std::string address, std::string method,
                                       std::string path, std::string reason) const {
  // Without an audit sink, failures are not recorded anywhere.
  if (!audit) return;
  AuditEntry e;
  e.event = "signin-failed";
  e.user = std::move(user);
  e.address = std::move(address);
  // The token endpoint answers a failed sign-in 400, every other path 401.
  e.status = path.ends_with("/AuthGrant") && method == "POST" ? 400 : 401;
  e.method = std::move(method);
  e.path = std::move(path);
  e.reason = std::move(reason);
  audit->record(std::move(e));
}

asio::awaitable<bool> RestServerAuth::checkCredentials(std::string user, std::string password,
                                                       std::string address, std::string method,
                                                       std::string path) {
  // While (user, address) is locked out, the credential check is not run and finish is not called.
  if (!throttle_.begin(user, address)) {
    auditSigninFailed(user, address, method, path, "locked_out");
    co_return false;
  }
  // finish follows every begin that returned true, even when the check throws, which is why it
  // sits outside the try; outcome then stays unknown.
  auto outcome = AuthThrottle::Outcome::unknown;
  bool ok = false;
  try {
    auto check = authenticator_(config.product.productId, user, password);
    ok = co_await std::move(check);
    outcome = ok ? AuthThrottle::Outcome::accepted : AuthThrottle::Outcome::refused;
  } catch (const std::exception& e) {
    // The check could not be made (tool missing, busy or failing): no admission, no strike.
    logMsg(std::string("Credential check failed: ") + e.what());
  }
  throttle_.finish(user, address, outcome);
  if (!ok) {
    // A refused check is audited as bad_credentials; one that could not be made (outcome unknown)
    // is audited as check_failed.
    auditSigninFailed(user, address, method, path,
                      outcome == AuthThrottle::Outcome::refused ? "bad_credentials" : "check_failed");
  }
  co_return ok;
}

// Every failure of the token endpoint is status 400 with a JSON body like {"error":
// "invalid_grant"}.
HttpResponse RestServerAuth::_tokenCreateErr(std::string_view code) {
  HttpResponse rsp;
  rsp.status = 400;
  rsp.headers.emplace_back("content-type", "application/json");
  rsp.body = jsonEncode(Json{{"error", std::string(code)}});
  return rsp;
}

asio::awaitable<HttpResponse> RestServerAuth::getAuthGrant(HttpRequest& req) {
  // The middleware already let this request through on its credentials, so the body only answers
  // an empty record for the validated resource.
  RestProviderRoot::Body body = [this](auto rsrc) -> asio::awaitable<HttpResponse> {
    JsonData empty;
    co_return restRspOk(*rsrc, empty);
  };
  auto rsp = authProvider_->procRequest(req, std::move(body));
  co_return co_await std::move(rsp);
}

asio::awaitable<HttpResponse> RestServerAuth::postAuthGrant(HttpRequest& req) {
  // The steps run in order and the first failure answers: a valid form with scope "global" but
  // grant_type "client_credentials" gets unsupported_grant_type before username or password are
  // read.
  RestProviderRoot::Body body = [this, &req](auto rsrc) -> asio::awaitable<HttpResponse> {
    // 1. The body as a form.
    auto form = formParse(req.body);
    if (!form) co_return _tokenCreateErr("invalid_request");
    // 2. Client id and secret from the form, else from a Basic header.
    auto clientId = formValue(*form, "client_id");
    auto clientSecret = formValue(*form, "client_secret");
    // Both values must come from the form; if either is missing, both are taken from a Basic
    // header instead.
    if (!clientId || !clientSecret) {
      auto creds = parseAuthHdr(req.header("authorization"));
      if (creds && creds->isBasic()) {
        clientId = creds->user;
        clientSecret = creds->password;
      } else {
        co_return _tokenCreateErr("invalid_request");
      }
    }
    // 3, 4. Scope, then grant type.
    if (formValue(*form, "scope") != "global") co_return _tokenCreateErr("invalid_scope");
    if (formValue(*form, "grant_type") != "password")
      co_return _tokenCreateErr("unsupported_grant_type");
    // 5. User credentials and the peer's address.
    auto user = formValue(*form, "username");
    auto password = formValue(*form, "password");
    // The peer address goes into the token, so a request without one is refused.
    if (!user || !password || req.remoteAddress.empty())
      co_return _tokenCreateErr("invalid_request");
    // 6. The user's credentials.
    auto check = checkCredentials(*user, *password, req.remoteAddress, req.method, req.path);
    // Refused, locked-out and uncheckable credentials all read invalid_grant to the client;
    // checkCredentials audits which one it was.
    if (!co_await std::move(check)) co_return _tokenCreateErr("invalid_grant");
    // 7. The registration secret.
    if (!secretEquals(*clientSecret, authSettings_.clientSecret)) {
      auditSigninFailed(req, *user, "invalid_client");
      co_return _tokenCreateErr("invalid_client");
    }

    JsonAuthToken token;
    // The token is built from the client id, peer address, issue time in seconds and user, with
    // tokenKey and the host name as issuer.
    token.accessToken =
        tokenCreate(authSettings_.tokenKey, {*clientId, req.remoteAddress, nowSeconds(), *user},
                    authSettings_.hostName);
    AuditEntry e = auditEntryOf(req, "token");
    e.user = *user;
    // The role recorded here is for the audit entry only; admitUser looks the role up again on
    // every request.
    e.role = std::string(roleName(roles->roleOf(*user)));
    e.status = 200;
    auditRecord(std::move(e));
    token.expiresIn = kTokenLifetimeSeconds;
    co_return restRspOk(*rsrc, token);
  };
  auto rsp = authProvider_->procRequest(req, std::move(body));
  co_return co_await std::move(rsp);
}

asio::awaitable<HttpResponse> RestServerAuth::postRegisterClient(HttpRequest& req) {
  RestProviderRoot::Body body = [this, &req](auto rsrc) -> asio::awaitable<HttpResponse> {
    // Parses without throwing: invalid JSON yields a discarded value, which is answered as invalid
    // input.
    auto json = Json::parse(req.body, nullptr, false);
    auto reg = json.is_discarded() ? nullptr : JsonRegisterClient::tryFromJson(json);
    if (!reg) co_return restRspErrorStr(*rsrc, "Invalid input data.");
    // Only public clients whose product id and name match this product are registered.
    if (reg->clientType != "public" || reg->productId != config.product.productId ||
        reg->productName != config.product.productName)
      co_return restRspErrorStr(*rsrc, "Invalid registration data.");
    // Each registration gets a fresh client id, but every client receives the same deployment
    // secret.
    JsonRegisteredClient client(newClientId(), authSettings_.clientSecret);
    co_return restRspOk(*rsrc, client);
  };
  auto rsp = authProvider_->procRequest(req, std::move(body));
  co_return co_await std::move(rsp);
}

}  // namespace orv

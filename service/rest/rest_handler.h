#pragma once
// The one shape of a resource family's request handlers.
//
// A handler is a member function of its family, taking a RestCall of its level and answering
// in a few lines: fetch, build, respond. restRoute turns it into a router handler that
//   1. validates the request down to the level (the family's validate member: the parent level
//      validates, then this level takes its id from the values the router matched,
//      restValidateBelow);
//   2. answers the refusal of any level unchanged;
//   3. clears the resource's sub-node and runs the handler (restProcValidated), whose answers
//      are made for that resource: an action below a level (".../ResetStats") therefore answers
//      with the methods of the level itself;
//   4. answers a native-library failure escaping the handler with status 500 and its status
//      record (restNativeFailure), like every other failure a client sees.
#include <boost/asio/awaitable.hpp>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "native/pelk_failure.h"
#include "records/core_records.h"
#include "rest/json_body.h"
#include "rest/rest_provider.h"
#include "rest/rest_server.h"

namespace orv {

// One validated request of level R, as a handler sees it. Every answer is made for `rsrc`.
template <class R>
class RestCall {
 public:
  // `rsrc` is the validated resource; its sub-node is cleared here.
  RestCall(const RestServer& core, HttpRequest& req, std::shared_ptr<R> rsrc)
      : core_(&core), req_(&req), rsrc_(std::move(rsrc)) {
    rsrc_->subNode.reset();
  }

  HttpRequest& req() const { return *req_; }
  const std::shared_ptr<R>& rsrc() const { return rsrc_; }
  const RestServer& core() const { return *core_; }

  // The request body decoded into T; null when it is not a JSON object decodable into T
  // (answer with invalidInput()).
  template <class T>
  std::shared_ptr<T> body() const {
    return decodeBody<T>(req_->body);
  }

  // 200 when `data` is a T (or, with `notFoundOk`, only a devNotFound information); else 500
  // with its status entries.
  template <class T>
  HttpResponse answer(const std::shared_ptr<JsonData>& data, bool notFoundOk = false) const {
    return core_->restRspOf<T>(*rsrc_, data, notFoundOk);
  }
  // The same for another resource of the level (a collection answered by its own route).
  template <class T>
  HttpResponse answerFor(const RestRsrc& other, const std::shared_ptr<JsonData>& data) const {
    return core_->restRspOf<T>(other, data);
  }
  HttpResponse ok(JsonData& data) const { return core_->restRspOk(*rsrc_, data); }
  HttpResponse error(JsonData& data) const { return core_->restRspError(*rsrc_, data); }
  HttpResponse error(std::string message, std::optional<JsonStsId> id = std::nullopt) const {
    return core_->restRspErrorStr(*rsrc_, std::move(message), id);
  }
  // The answer to a body that is not the record the route expects.
  HttpResponse invalidInput() const { return error(kRestInvalidInput); }
  // The CORS headers of the level (for answers that are not JSON records).
  HeaderList cors() const { return core_->restRsrcCors(*rsrc_); }

 private:
  const RestServer* core_;
  HttpRequest* req_;
  std::shared_ptr<R> rsrc_;
};

template <class R>
using RestCallBody = std::function<asio::awaitable<HttpResponse>(RestCall<R>)>;

// Runs `body` for the validated resource; a native failure escaping it answers 500 with the
// status record of restNativeFailure.
template <class R>
asio::awaitable<HttpResponse> restRunCall(RestCall<R> call, RestCallBody<R> body) {
  std::shared_ptr<JsonData> failure;
  try {
    auto pending = body(call);
    co_return co_await std::move(pending);
  } catch (const PelkError& e) {
    failure = restNativeFailure(e);
  } catch (const NativeBusy& e) {
    // Too many library operations waiting: answered like any other busy resource.
    failure = restStsCreate(e.what());
  }
  co_return call.error(*failure);
}

// Steps 2-4 of the shape for a request validated as `v`.
template <class R>
asio::awaitable<HttpResponse> restServe(const RestServer& core, HttpRequest& req,
                                        RestValidation<R> v, RestCallBody<R> body) {
  RestBody<R> run = [corep = &core, reqp = &req, body = std::move(body)](std::shared_ptr<R> rsrc) {
    return restRunCall<R>(RestCall<R>(*corep, *reqp, std::move(rsrc)), body);
  };
  return restProcValidated<R>(std::move(v), std::move(run));
}

template <class Family, class R>
using RestValidateMember = RestValidation<R> (Family::*)(const HttpRequest&);
template <class Family, class R>
using RestHandlerMember = asio::awaitable<HttpResponse> (Family::*)(RestCall<R>);

// The router handler of a family's handler member `handler`, validated by its member
// `validate`. The family object must outlive the router; it answers through `family.core`.
template <class Family, class R>
HttpHandler restRoute(Family& family, RestValidateMember<Family, R> validate,
                      RestHandlerMember<Family, R> handler) {
  Family* self = &family;
  return [self, validate, handler](HttpRequest& req) {
    RestCallBody<R> body = [self, handler](RestCall<R> call) {
      return (self->*handler)(std::move(call));
    };
    return restServe<R>(self->core, req, (self->*validate)(req), std::move(body));
  };
}

}  // namespace orv

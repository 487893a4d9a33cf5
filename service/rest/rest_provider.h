#pragma once
// Resource providers and JSON builders.
//
// A provider is how a resource family is reached by its own handlers and by the families built
// below it: it makes template resources of its level (for route patterns), validates a request
// down to its level, runs a handler body on the validated resource, and collects the builders
// with which other families add their parts to its level's record.
//
// A builder is a function of (record of the level, parsed resource) that may fill in more of the
// record and may answer the request itself by returning a response.
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "rest/http_types.h"

namespace orv {

// A request parsed down to one level: the resource, and the error response of the first level
// that refused the request (every level below passes it on unchanged).
template <class R>
struct RestValidation {
  std::shared_ptr<R> rsrc;
  std::optional<HttpResponse> error;
};

// The validation of a level with no check of its own: the parent level validates, then this
// level is built on the parent's resource from the values the router matched for `req`. The
// parent's error response is passed on.
template <class R, class ParentValidation>
RestValidation<R> restValidateBelow(ParentValidation parent, const HttpRequest& req) {
  return RestValidation<R>{R::fromRequest(std::move(parent.rsrc), req.routeValues, req.path),
                           std::move(parent.error)};
}

template <class R>
using RestBody = std::function<asio::awaitable<HttpResponse>(std::shared_ptr<R>)>;

// The error response when there is one; otherwise clears the resource's sub-node (the body
// answers for the level itself, whatever action node followed it) and answers body(resource).
template <class R>
asio::awaitable<HttpResponse> restProcValidated(RestValidation<R> v, RestBody<R> body) {
  if (v.error) co_return std::move(*v.error);
  v.rsrc->subNode.reset();
  auto pending = body(std::move(v.rsrc));
  co_return co_await std::move(pending);
}

template <class J, class R>
using RestJsonBuilder = std::function<asio::awaitable<std::optional<HttpResponse>>(
    std::shared_ptr<J>, std::shared_ptr<R>)>;

// An ordered list of builders. Changing the list while its builders run is an error.
template <class J, class R>
class RestJsonBuilderList {
 public:
  using Builder = RestJsonBuilder<J, R>;

  void add(Builder b) {
    if (running_ > 0) throw std::logic_error("JSON builder added while the builders run");
    items_.push_back(std::move(b));
  }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }

  // Awaits each builder in registration order. With `stopOnResponse` the first response that a
  // builder returns ends the run and is returned; otherwise responses are ignored.
  asio::awaitable<std::optional<HttpResponse>> run(std::shared_ptr<J> record,
                                                   std::shared_ptr<R> rsrc,
                                                   bool stopOnResponse = true) {
    Running guard(running_);
    for (const auto& b : items_) {
      auto rsp = co_await b(record, rsrc);
      if (rsp && stopOnResponse) co_return rsp;
    }
    co_return std::nullopt;
  }

 private:
  struct Running {
    explicit Running(int& n) : n_(n) { ++n_; }
    ~Running() { --n_; }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    int& n_;
  };
  std::vector<Builder> items_;
  int running_ = 0;
};

// R: the resource level the provider produces (a RestRsrc subclass); J: the record of that level.
template <class R, class J>
class RestProvider {
 public:
  using Rsrc = R;
  using Record = J;
  using RsrcPtr = std::shared_ptr<R>;
  using Builder = RestJsonBuilder<J, R>;
  using Body = RestBody<R>;
  using Validation = RestValidation<R>;

  RestProvider() = default;
  RestProvider(const RestProvider&) = delete;
  RestProvider& operator=(const RestProvider&) = delete;
  virtual ~RestProvider() = default;

  // A template resource of this level (no ids) carrying `subNode`.
  virtual RsrcPtr buildRsrc(const std::optional<std::string>& subNode = std::nullopt) = 0;
  // Parses the request path down to this level and applies the checks of every level.
  virtual Validation validateRequest(const HttpRequest& req) = 0;
  // validateRequest; the error response when there is one; otherwise clears the resource's
  // sub-node and answers with body(resource).
  virtual asio::awaitable<HttpResponse> procRequest(HttpRequest& req, Body body) {
    return restProcValidated<R>(validateRequest(req), std::move(body));
  }
  // Appends a builder to the family's builder list.
  virtual void addJsonBuilder(Builder b) = 0;
};

// A provider assembled from the family's functions.
template <class R, class J>
class RestProviderBasic : public RestProvider<R, J> {
 public:
  using Base = RestProvider<R, J>;
  using typename Base::Body;
  using typename Base::Builder;
  using typename Base::RsrcPtr;
  using typename Base::Validation;
  using BuildFn = std::function<RsrcPtr(const std::optional<std::string>&)>;
  using ValidateFn = std::function<Validation(const HttpRequest&)>;
  using AddBuilderFn = std::function<void(Builder)>;
  using ProcFn = std::function<asio::awaitable<HttpResponse>(HttpRequest&, Body)>;

  // Without `proc`, procRequest is the standard one of RestProvider.
  RestProviderBasic(BuildFn build, ValidateFn validate, AddBuilderFn addBuilder,
                    ProcFn proc = nullptr)
      : build_(std::move(build)),
        validate_(std::move(validate)),
        addBuilder_(std::move(addBuilder)),
        proc_(std::move(proc)) {}

  RsrcPtr buildRsrc(const std::optional<std::string>& subNode = std::nullopt) override {
    return build_(subNode);
  }
  Validation validateRequest(const HttpRequest& req) override { return validate_(req); }
  asio::awaitable<HttpResponse> procRequest(HttpRequest& req, Body body) override {
    if (proc_) return proc_(req, std::move(body));
    return Base::procRequest(req, std::move(body));
  }
  void addJsonBuilder(Builder b) override { addBuilder_(std::move(b)); }

 private:
  BuildFn build_;
  ValidateFn validate_;
  AddBuilderFn addBuilder_;
  ProcFn proc_;
};

}  // namespace orv

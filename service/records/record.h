#pragma once
// The record layer: every JSON body of the API is a record described once, by a list of its keys.
//
// How a new record is added:
//   1. Declare a class `JsonFoo : public Rec<JsonFoo, JsonBase>` (JsonBase is JsonData, JsonRsrc,
//      JsonAction or another record) with plain members, lowerCamel names of the keys. Optional
//      values are std::optional<T>, nested records std::shared_ptr<JsonBar> (null = absent),
//      lists std::optional<std::vector<...>> when they may be absent.
//   2. Give it `static const FieldList<JsonFoo>& fields();` and, in its .cpp, return a static
//      FieldList built from the table of keys in wire order:
//        static const FieldList<JsonFoo> f{inherit<JsonRsrc>(),
//                                          field("Name", &JsonFoo::name, Presence::Always),
//                                          field("Ports", &JsonFoo::ports, Presence::Optional, Trim::Empty)};
//      `inherit<Base>()` splices the base record's keys where it stands.
//   3. Set `static constexpr bool kTrimOnWrite` to whether the record's writer trims first
//      (default: true). Trim::Empty marks the optional lists, maps and nested collections that
//      `minimize` drops when empty; override minimize() only for rules beyond that.
// The same list drives the writer (`toJson`), the decoder (`JsonFoo::fromJson`) and `minimize`,
// so the two directions cannot drift apart.
//
// Wire rules the codecs implement: absent values are left out; integers read from any JSON
// number, truncated toward zero; strings are never numbers; enumerations are read and written
// through their value tables; unknown keys are ignored; a decoding failure throws DecodeError.
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orv {

using Json = nlohmann::ordered_json;
using JsonObject = Json::object_t;

// A record could not be read from JSON; the caller turns it into a status entry or an error.
struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class Presence { Required, Always, Optional };
// Shorthand for the record tables, where most members are optional.
inline constexpr auto kOpt = Presence::Optional;
enum class Trim { None, Empty };

// Appends a member to an object known not to hold the key yet, without the ordered map's
// linear key search.
inline void jsonAppend(Json& obj, std::string_view key, Json value) {
  auto& vec = static_cast<std::vector<JsonObject::value_type>&>(obj.get_ref<JsonObject&>());
  vec.emplace_back(std::string(key), std::move(value));
}

// Short names for the optional members of records with many keys.
using OptStr = std::optional<std::string>;
using OptInt = std::optional<int64_t>;
using OptFlag = std::optional<bool>;
using OptReal = std::optional<double>;
template <class T>
using RecList = std::optional<std::vector<std::shared_ptr<T>>>;

// ---------------------------------------------------------------------------------------------
// Enumerations. Specialise EnumTable<E> with `names` (wire strings in declaration order) for a
// string enumeration, or with `values` (wire integers in declaration order) for an integer one.
// The enum's underlying values must be 0..N-1 in declaration order.
template <class E>
struct EnumTable;

template <class E, class = void>
struct IsIntEnum : std::false_type {};
template <class E>
struct IsIntEnum<E, std::void_t<decltype(EnumTable<E>::values)>> : std::true_type {};

template <class E, class = void>
struct HasEnumTable : std::false_type {};
template <class E>
struct HasEnumTable<E, std::void_t<decltype(sizeof(EnumTable<E>))>> : std::true_type {};

template <class E>
constexpr std::string_view enumName(E e) {
  return EnumTable<E>::names[static_cast<size_t>(e)];
}

template <class E>
std::optional<E> enumFromString(std::string_view s) {
  const auto& names = EnumTable<E>::names;
  for (size_t i = 0; i < std::size(names); ++i)
    if (names[i] == s) return static_cast<E>(i);
  return std::nullopt;
}

template <class E>
std::optional<E> enumFromInt(int64_t v) {
  const auto& values = EnumTable<E>::values;
  for (size_t i = 0; i < std::size(values); ++i)
    if (values[i] == v) return static_cast<E>(i);
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Codecs: how one member type is written and read.
class JsonData;
template <class T>
struct Codec;

[[noreturn]] void decodeFail(std::string_view what);

template <class T>
struct Codec<std::optional<T>> {
  static bool absent(const std::optional<T>& v) { return !v.has_value(); }
  static Json write(std::optional<T>& v) { return Codec<T>::write(*v); }
  static void read(const Json& j, std::optional<T>& v) {
    T tmp{};
    Codec<T>::read(j, tmp);
    v = std::move(tmp);
  }
  static void reset(std::optional<T>& v) { v.reset(); }
  static bool empty(std::optional<T>& v) { return v && Codec<T>::empty(*v); }
};

template <>
struct Codec<std::string> {
  static bool absent(const std::string&) { return false; }
  static Json write(const std::string& v) { return v; }
  static void read(const Json& j, std::string& v) {
    if (!j.is_string()) decodeFail("a string");
    v = j.get_ref<const std::string&>();
  }
  static void reset(std::string& v) { v.clear(); }
  static bool empty(const std::string&) { return false; }
};

template <>
struct Codec<bool> {
  static bool absent(bool) { return false; }
  static Json write(bool v) { return v; }
  static void read(const Json& j, bool& v) {
    if (!j.is_boolean()) decodeFail("a flag");
    v = j.get<bool>();
  }
  static void reset(bool& v) { v = false; }
  static bool empty(bool) { return false; }
};

template <>
struct Codec<double> {
  static bool absent(double) { return false; }
  static Json write(double v) { return v; }
  static void read(const Json& j, double& v) {
    if (!j.is_number()) decodeFail("a number");
    v = j.get<double>();
  }
  static void reset(double& v) { v = 0; }
  static bool empty(double) { return false; }
};

// Integers: any JSON number, truncated toward zero; never a string.
template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
struct Codec<T> {
  static bool absent(T) { return false; }
  static Json write(T v) { return v; }
  static void read(const Json& j, T& v) {
    if (j.is_number_integer()) {
      if (j.is_number_unsigned()) {
        auto u = j.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) decodeFail("an integer in range");
        v = static_cast<T>(u);
        return;
      }
      auto s = j.get<int64_t>();
      if (s < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
          (s > 0 && static_cast<uint64_t>(s) > static_cast<uint64_t>(std::numeric_limits<T>::max())))
        decodeFail("an integer in range");
      v = static_cast<T>(s);
      return;
    }
    if (j.is_number_float()) {
      double d = std::trunc(j.get<double>());
      if (!std::isfinite(d) || d < static_cast<double>(std::numeric_limits<T>::min()) ||
          d >= std::ldexp(1.0, std::numeric_limits<T>::digits))
        decodeFail("an integer in range");
      v = static_cast<T>(d);
      return;
    }
    decodeFail("a number");
  }
  static void reset(T& v) { v = 0; }
  static bool empty(T) { return false; }
};

template <class E>
  requires std::is_enum_v<E>
struct Codec<E> {
  static bool absent(E) { return false; }
  static Json write(E v) {
    if constexpr (IsIntEnum<E>::value)
      return EnumTable<E>::values[static_cast<size_t>(v)];
    else
      return std::string(enumName(v));
  }
  static void read(const Json& j, E& v) {
    std::optional<E> e;
    if constexpr (IsIntEnum<E>::value) {
      if (!j.is_number()) decodeFail("an enumeration number");
      int64_t n = 0;
      Codec<int64_t>::read(j, n);
      e = enumFromInt<E>(n);
    } else {
      if (!j.is_string()) decodeFail("an enumeration string");
      e = enumFromString<E>(j.get_ref<const std::string&>());
    }
    if (!e) decodeFail("a value of its enumeration");
    v = *e;
  }
  static void reset(E& v) { v = E{}; }
  static bool empty(E) { return false; }
};

// Raw JSON values pass through.
template <>
struct Codec<Json> {
  static bool absent(const Json& v) { return v.is_null(); }
  static Json write(const Json& v) { return v; }
  static void read(const Json& j, Json& v) { v = j; }
  static void reset(Json& v) { v = nullptr; }
  static bool empty(const Json&) { return false; }
};

// Nested records: null is absent; written with their own (virtual) writer.
template <class R>
  requires std::is_base_of_v<JsonData, R>
struct Codec<std::shared_ptr<R>> {
  static bool absent(const std::shared_ptr<R>& v) { return !v; }
  static Json write(const std::shared_ptr<R>& v) { return v->toJson(); }
  static void read(const Json& j, std::shared_ptr<R>& v) { v = R::fromJson(j); }
  static void reset(std::shared_ptr<R>& v) { v.reset(); }
  static bool empty(const std::shared_ptr<R>& v) { return v && v->isEmptyForTrim(); }
};

template <class T>
struct Codec<std::vector<T>> {
  static bool absent(const std::vector<T>&) { return false; }
  static Json write(std::vector<T>& v) {
    Json a = Json::array();
    auto& arr = a.get_ref<Json::array_t&>();
    arr.reserve(v.size());
    for (auto& e : v) arr.push_back(Codec<T>::write(e));
    return a;
  }
  static void read(const Json& j, std::vector<T>& v) {
    if (!j.is_array()) decodeFail("an array");
    v.clear();
    v.reserve(j.size());
    for (const auto& e : j) {
      if (e.is_null()) decodeFail("an array without null elements");
      T tmp{};
      Codec<T>::read(e, tmp);
      v.push_back(std::move(tmp));
    }
  }
  static void reset(std::vector<T>& v) { v.clear(); }
  static bool empty(const std::vector<T>& v) { return v.empty(); }
};

// String-keyed maps keep insertion order (also JSON object values, JsonObject).
template <class T, class L, class A>
struct Codec<nlohmann::ordered_map<std::string, T, L, A>> {
  using Map = nlohmann::ordered_map<std::string, T, L, A>;
  static bool absent(const Map&) { return false; }
  static Json write(Map& m) {
    Json o = Json::object();
    for (auto& [k, v] : m) jsonAppend(o, k, Codec<T>::write(v));
    return o;
  }
  static void read(const Json& j, Map& m) {
    if (!j.is_object()) decodeFail("an object");
    m.clear();
    for (const auto& [k, e] : j.items()) {
      T tmp{};
      Codec<T>::read(e, tmp);
      m.emplace(k, std::move(tmp));
    }
  }
  static void reset(Map& m) { m.clear(); }
  static bool empty(const Map& m) { return m.empty(); }
};

// ---------------------------------------------------------------------------------------------
// Field descriptions.
template <class R>
struct FieldBase {
  std::string_view key;
  Presence presence;
  Trim trim;
  FieldBase(std::string_view k, Presence p, Trim t) : key(k), presence(p), trim(t) {}
  virtual ~FieldBase() = default;
  virtual void write(R& r, Json& out) const = 0;
  virtual void read(R& r, const Json& j) const = 0;
  virtual void missing(R& r) const = 0;  // key missing or null in input
  virtual void trimEmpty(R& r) const = 0;
};

template <class R, class T>
struct Field final : FieldBase<R> {
  T R::*member;
  std::optional<Json> readDefault;  // value taken when an optional key is missing
  Field(std::string_view k, T R::*m, Presence p, Trim t, std::optional<Json> d)
      : FieldBase<R>(k, p, t), member(m), readDefault(std::move(d)) {}
  void write(R& r, Json& out) const override {
    T& v = r.*member;
    if (Codec<T>::absent(v)) {
      return;
    }
    jsonAppend(out, this->key, Codec<T>::write(v));
  }
  void read(R& r, const Json& j) const override {
    try {
      Codec<T>::read(j, r.*member);
    } catch (const DecodeError& e) {
      throw DecodeError("\"" + std::string(this->key) + "\": " + e.what());
    }
  }
  void missing(R& r) const override {
    if (this->presence == Presence::Required)
      throw DecodeError("\"" + std::string(this->key) + "\": required key is missing");
    if (readDefault) {
      read(r, *readDefault);
    } else if (this->presence == Presence::Optional) {
      Codec<T>::reset(r.*member);
    }
  }
  void trimEmpty(R& r) const override {
    if (this->trim == Trim::Empty && Codec<T>::empty(r.*member)) Codec<T>::reset(r.*member);
  }
};

// A base record's field used by a derived record.
template <class R, class B>
struct InheritedField final : FieldBase<R> {
  const FieldBase<B>* base;
  explicit InheritedField(const FieldBase<B>* b) : FieldBase<R>(b->key, b->presence, b->trim), base(b) {}
  void write(R& r, Json& out) const override { base->write(r, out); }
  void read(R& r, const Json& j) const override { base->read(r, j); }
  void missing(R& r) const override { base->missing(r); }
  void trimEmpty(R& r) const override { base->trimEmpty(r); }
};

template <class R>
struct FieldItem {
  std::vector<std::shared_ptr<FieldBase<R>>> items;
};

template <class R>
class FieldList {
 public:
  FieldList(std::initializer_list<FieldItem<R>> parts) {
    for (const auto& p : parts)
      for (const auto& f : p.items) fields_.push_back(f);
    for (size_t i = 0; i < fields_.size(); ++i) index_.emplace(fields_[i]->key, i);
  }
  const std::vector<std::shared_ptr<FieldBase<R>>>& all() const { return fields_; }

  void write(R& r, Json& out) const {
    out.get_ref<JsonObject&>().reserve(fields_.size());
    for (const auto& f : fields_) f->write(r, out);
  }

  void read(R& r, const Json& j) const {
    if (!j.is_object()) throw DecodeError("expected a JSON object");
    std::vector<bool> seen(fields_.size(), false);
    for (const auto& [k, v] : j.get_ref<const JsonObject&>()) {
      auto it = index_.find(k);
      if (it == index_.end() || v.is_null()) continue;
      fields_[it->second]->read(r, v);
      seen[it->second] = true;
    }
    for (size_t i = 0; i < fields_.size(); ++i)
      if (!seen[i]) fields_[i]->missing(r);
  }

  void trim(R& r) const {
    for (const auto& f : fields_) f->trimEmpty(r);
  }

 private:
  std::vector<std::shared_ptr<FieldBase<R>>> fields_;
  std::unordered_map<std::string_view, size_t> index_;
};

// One key of a record: `field("Name", &JsonFoo::name, Presence::Always)`. The optional last
// argument is the value a missing optional key reads as.
template <class C, class T>
struct FieldSpec {
  std::string_view key;
  T C::*member;
  Presence presence;
  Trim trim;
  std::optional<Json> readDefault;
  template <class R>
  operator FieldItem<R>() const {  // NOLINT(google-explicit-constructor)
    static_assert(std::is_base_of_v<C, R>);
    return FieldItem<R>{
        {std::make_shared<Field<R, T>>(key, static_cast<T R::*>(member), presence, trim, readDefault)}};
  }
};

template <class C, class T>
FieldSpec<C, T> field(std::string_view key, T C::*member, Presence p, Trim t = Trim::None,
                      std::optional<Json> readDefault = std::nullopt) {
  return FieldSpec<C, T>{key, member, p, t, std::move(readDefault)};
}

template <class B, class R>
FieldItem<R> inheritFrom() {
  FieldItem<R> item;
  for (const auto& f : B::fields().all())
    item.items.push_back(std::make_shared<InheritedField<R, B>>(f.get()));
  return item;
}

// Splices the keys of base record B into a derived record's list: `inherit<JsonRsrc>()`.
template <class B>
struct inherit {
  template <class R>
  operator FieldItem<R>() const {  // NOLINT(google-explicit-constructor)
    return inheritFrom<B, R>();
  }
};

// Splices only the named keys of base record B, in the order named, for tables that place the
// base keys apart: `inheritKeys<JsonRsrc>("Status")`, own keys, `inheritKeys<JsonRsrc>("Url", "Id")`.
template <class B>
struct inheritKeys {
  std::vector<std::string_view> keys;
  template <class... K>
  explicit inheritKeys(K... k) : keys{std::string_view(k)...} {}
  template <class R>
  operator FieldItem<R>() const {  // NOLINT(google-explicit-constructor)
    FieldItem<R> item;
    for (auto key : keys) {
      const FieldBase<B>* found = nullptr;
      for (const auto& f : B::fields().all())
        if (f->key == key) found = f.get();
      if (!found) throw std::logic_error("record has no key " + std::string(key));
      item.items.push_back(std::make_shared<InheritedField<R, B>>(found));
    }
    return item;
  }
};

// A key written from a value the record computes (a const member function); never read.
template <class R, class C, class T>
struct ComputedField final : FieldBase<R> {
  T (C::*getter)() const;
  ComputedField(std::string_view k, T (C::*g)() const) : FieldBase<R>(k, Presence::Always, Trim::None), getter(g) {}
  void write(R& r, Json& out) const override {
    T v = (r.*getter)();
    jsonAppend(out, this->key, Codec<T>::write(v));
  }
  void read(R&, const Json&) const override {}
  void missing(R&) const override {}
  void trimEmpty(R&) const override {}
};

template <class C, class T>
struct ComputedSpec {
  std::string_view key;
  T (C::*getter)() const;
  template <class R>
  operator FieldItem<R>() const {  // NOLINT(google-explicit-constructor)
    static_assert(std::is_base_of_v<C, R>);
    return FieldItem<R>{{std::make_shared<ComputedField<R, C, T>>(key, getter)}};
  }
};

// `computed("DiagDesc", &JsonFoo::diagDesc)`: always written, ignored when read.
template <class C, class T>
ComputedSpec<C, T> computed(std::string_view key, T (C::*getter)() const) {
  return ComputedSpec<C, T>{key, getter};
}

// ---------------------------------------------------------------------------------------------
// Records share one implementation of writer, decoder and trimming through this template.
template <class Derived, class Base>
class Rec : public Base {
 public:
  using Base::Base;
  static constexpr bool kTrimOnWrite = true;

  Json toJson() override {
    if constexpr (Derived::kTrimOnWrite) this->minimize();
    Json out = Json::object();
    Derived::fields().write(static_cast<Derived&>(*this), out);
    return out;
  }
  void minimize() override { Derived::fields().trim(static_cast<Derived&>(*this)); }

  static std::shared_ptr<Derived> fromJson(const Json& j) {
    auto r = std::make_shared<Derived>();
    Derived::fields().read(*r, j);
    r->afterDecode();
    return r;
  }
  // Decoding without exceptions, for input from outside.
  static std::shared_ptr<Derived> tryFromJson(const Json& j) noexcept {
    try {
      return fromJson(j);
    } catch (const DecodeError&) {
      return nullptr;
    }
  }
};

}  // namespace orv

#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zelmora {

class Value;

using Bytes = std::vector<std::uint8_t>;
using Array = std::vector<Value>;

// A point in time, as seconds since 1970-01-01 00:00:00 UTC.
struct Date {
    double secondsSince1970 = 0;
    bool operator==(const Date&) const = default;
};

// Keeps insertion order, so enumeration and encodings are stable; look-up is by hash.
class Dictionary {
  public:
    using Entry = std::pair<std::string, Value>;

    Dictionary() = default;
    Dictionary(std::initializer_list<Entry> entries);
    // Takes the entries in their order; a key that comes again replaces the earlier value, in the earlier
    // place, as set() does.
    explicit Dictionary(std::vector<Entry> entries);
    // Out of line: inlined into every move of a Value, they set off false uninitialized-use warnings in GCC.
    Dictionary(Dictionary&& other) noexcept;
    Dictionary& operator=(Dictionary&& other) noexcept;
    Dictionary(const Dictionary& other);
    Dictionary& operator=(const Dictionary& other);
    ~Dictionary();

    // Replaces the value of an existing key in place, else appends.
    void set(std::string key, Value value);
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    bool erase(std::string_view key);
    void clear();

    std::size_t size() const;
    bool empty() const;
    std::vector<Entry>::const_iterator begin() const;
    std::vector<Entry>::const_iterator end() const;
    const std::vector<Entry>& entries() const { return entries_; }

    bool operator==(const Dictionary& other) const;

  private:
    // Position of the key in entries_, or size() when absent.
    std::size_t positionOf(std::string_view key) const;
    // The index slot that holds the key's position, or the empty slot where it would go.
    std::size_t slotOf(std::string_view key) const;
    static std::size_t indexSizeFor(std::size_t entries);
    void reindex();
    std::vector<Entry> entries_;
    // Open-addressed hash table of positions in entries_, each stored plus one (0 marks an empty slot), a
    // power of two at least twice the entries in size; built only past a few entries, where a scan stops
    // being cheaper. Held by pointer so that a Dictionary, and with it every Value, stays small.
    std::unique_ptr<std::vector<std::uint32_t>> index_;
};

// The one dynamic value: what JSON and property lists decode into and encode from.
class Value {
  public:
    // Named apart from the Bytes and Array types, which the kinds would otherwise shadow.
    enum class Kind { Null, Boolean, Integer, Real, Text, ByteString, Date, List, Dictionary };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : data_(b) {}
    Value(int i) : data_(static_cast<std::int64_t>(i)) {}
    Value(long i) : data_(static_cast<std::int64_t>(i)) {}
    Value(long long i) : data_(static_cast<std::int64_t>(i)) {}
    Value(unsigned i) : data_(static_cast<std::int64_t>(i)) {}
    Value(unsigned long i) : data_(static_cast<std::int64_t>(i)) {}
    Value(unsigned long long i) : data_(static_cast<std::int64_t>(i)) {}
    Value(double d) : data_(d) {}
    Value(float f) : data_(static_cast<double>(f)) {}
    Value(const char* s) : data_(std::in_place_type<std::string>, s) {}
    Value(std::string s) : data_(std::move(s)) {}
    Value(std::string_view s) : data_(std::in_place_type<std::string>, s) {}
    Value(zelmora::Bytes b) : data_(std::move(b)) {}
    Value(zelmora::Date d) : data_(d) {}
    // By reference, so a container moves in once.
    Value(const zelmora::Array& a) : data_(a) {}
    Value(zelmora::Array&& a) : data_(std::move(a)) {}
    Value(const zelmora::Dictionary& d) : data_(d) {}
    Value(zelmora::Dictionary&& d) : data_(std::move(d)) {}

    Kind kind() const { return static_cast<Kind>(data_.index()); }
    bool isNull() const { return kind() == Kind::Null; }
    bool isBoolean() const { return kind() == Kind::Boolean; }
    bool isInteger() const { return kind() == Kind::Integer; }
    bool isReal() const { return kind() == Kind::Real; }
    bool isNumber() const { return isBoolean() || isInteger() || isReal(); }
    bool isText() const { return kind() == Kind::Text; }
    bool isBytes() const { return kind() == Kind::ByteString; }
    bool isDate() const { return kind() == Kind::Date; }
    bool isArray() const { return kind() == Kind::List; }
    bool isDictionary() const { return kind() == Kind::Dictionary; }

    // Exact accessors: a null pointer when the kind differs.
    const bool* asBoolean() const { return std::get_if<bool>(&data_); }
    const std::int64_t* asInteger() const { return std::get_if<std::int64_t>(&data_); }
    const double* asReal() const { return std::get_if<double>(&data_); }
    const std::string* asText() const { return std::get_if<std::string>(&data_); }
    std::string* asText() { return std::get_if<std::string>(&data_); }
    const zelmora::Bytes* asBytes() const { return std::get_if<zelmora::Bytes>(&data_); }
    const zelmora::Date* asDate() const { return std::get_if<zelmora::Date>(&data_); }
    const zelmora::Array* asArray() const { return std::get_if<zelmora::Array>(&data_); }
    zelmora::Array* asArray() { return std::get_if<zelmora::Array>(&data_); }
    const zelmora::Dictionary* asDictionary() const { return std::get_if<zelmora::Dictionary>(&data_); }
    zelmora::Dictionary* asDictionary() { return std::get_if<zelmora::Dictionary>(&data_); }

    // Lenient readers, for answers and configuration where one key may come as a number, a boolean or a text.
    // Truth value: a non-zero number, or a text that begins, after blanks, an optional sign and zeros, with a
    // digit 1 to 9 or with Y, y, T or t. Anything else (null, containers, bytes, dates) is false.
    bool truthValue() const;
    // The whole part of a number, or the decimal number at the start of a text; 0 otherwise.
    std::int64_t integerValue() const;
    // A number, or the floating number at the start of a text; 0 otherwise.
    double floatingValue() const;
    // The text itself; a number in its standard text form; empty for anything else.
    std::string textValue() const;

    // Dictionary member look-up; a shared null value when absent or when this is not a dictionary.
    const Value& operator[](std::string_view key) const;
    // Array element; a shared null value when out of range or when this is not an array.
    const Value& operator[](std::size_t index) const;
    const Value& operator[](int index) const { return (*this)[static_cast<std::size_t>(index)]; }
    bool contains(std::string_view key) const;
    // Number of elements of an array or entries of a dictionary; 0 otherwise.
    std::size_t count() const;

    // A readable one-line text for log lines.
    std::string description() const;

    bool operator==(const Value& other) const { return data_ == other.data_; }

    static const Value& null();

  private:
    std::variant<std::monostate, bool, std::int64_t, double, std::string, zelmora::Bytes, zelmora::Date,
                 zelmora::Array, zelmora::Dictionary>
        data_;
};

// Defined here, where Value is complete.
inline std::size_t Dictionary::size() const {
    return entries_.size();
}
inline bool Dictionary::empty() const {
    return entries_.empty();
}
inline std::vector<Dictionary::Entry>::const_iterator Dictionary::begin() const {
    return entries_.begin();
}
inline std::vector<Dictionary::Entry>::const_iterator Dictionary::end() const {
    return entries_.end();
}

// For log lines and test failure messages.
inline std::ostream& operator<<(std::ostream& out, const Value& value) {
    return out << value.description();
}

}  // namespace zelmora

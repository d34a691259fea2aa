#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zelmora::platform {

// A walk over an Avro object container file, bounded by its size, before Avro's own reader sees it: that
// reader trusts every length it meets, so a damaged length asks it for gigabytes or leaks what it read.

// The kinds of field a record of the file may have, in their order.
enum class AvroFieldKind { String, Double };

// Nothing when the bytes are a whole container of this schema (its JSON text as Avro writes it): the magic,
// the header's metadata with that schema and a null codec, and blocks of records of these fields whose
// lengths and sync markers agree. Otherwise, what is wrong.
std::optional<std::string> avroContainerProblem(std::string_view bytes, std::string_view schemaText,
                                                std::span<const AvroFieldKind> fields);

}  // namespace zelmora::platform

#pragma once

// Text of the core (UTF-8 in a string or a view) as the toolkit's string.

#include <QString>

#include <string_view>

namespace vantle {

inline QString qtText(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

}  // namespace vantle

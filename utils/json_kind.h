// The kind of a JSON value, shared by the reading views and the model's records
// without pulling in a parser.
#pragma once

namespace json_view {

enum class Kind { Null, Bool, Int, UInt, Float, String, Array, Object };

}  // namespace json_view

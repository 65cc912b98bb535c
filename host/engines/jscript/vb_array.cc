// VBArray over a script array and its hidden bounds.
#include "host/engines/jscript/vb_array.h"

#include <vector>

#include "host/engines/jscript/values.h"

namespace dorvak::host::jscript {

namespace {

// [lower of the first dimension, its count, lower of the second, ...]
constexpr const char* kBoundsKey = DUK_HIDDEN_SYMBOL("vbBounds");
constexpr const char* kItemsKey = DUK_HIDDEN_SYMBOL("vbItems");

struct Bounds {
  std::vector<double> lower, count;
};

// The VBArray that `this` is: its items on the stack and its bounds.
Bounds ThisArray(duk_context* ctx) {
  duk_push_this(ctx);
  if (!duk_get_prop_string(ctx, -1, kItemsKey)) (void)duk_type_error(ctx, "VBArray expected");
  duk_get_prop_string(ctx, -2, kBoundsKey);
  Bounds b;
  const auto n = static_cast<duk_uarridx_t>(duk_get_length(ctx, -1));
  for (duk_uarridx_t i = 0; i + 1 < n; i += 2) {
    duk_get_prop_index(ctx, -1, i);
    b.lower.push_back(duk_get_number(ctx, -1));
    duk_get_prop_index(ctx, -2, i + 1);
    b.count.push_back(duk_get_number(ctx, -1));
    duk_pop_2(ctx);
  }
  duk_pop(ctx);
  duk_remove(ctx, -2);
  return b;  // the items on top
}

// The dimension a call names (1 when none), 1-based; out of range, error 9.
size_t Dimension(duk_context* ctx, const Bounds& b) {
  const double d = duk_is_undefined(ctx, 0) ? 1 : duk_to_number(ctx, 0);
  if (!(d >= 1 && d <= static_cast<double>(b.lower.size())) || d != static_cast<double>(static_cast<size_t>(d))) {
    ThrowFailure(ctx, MakeFailure(failures::kSubscript));
  }
  return static_cast<size_t>(d) - 1;
}

duk_ret_t ToArray(duk_context* ctx) {
  ThisArray(ctx);
  duk_idx_t out = duk_push_array(ctx);
  const auto n = static_cast<duk_uarridx_t>(duk_get_length(ctx, -2));
  for (duk_uarridx_t i = 0; i < n; ++i) {
    duk_get_prop_index(ctx, -2, i);
    duk_put_prop_index(ctx, out, i);
  }
  return 1;
}

duk_ret_t Dimensions(duk_context* ctx) {
  duk_push_uint(ctx, static_cast<duk_uint_t>(ThisArray(ctx).lower.size()));
  return 1;
}

duk_ret_t LBound(duk_context* ctx) {
  Bounds b = ThisArray(ctx);
  duk_push_number(ctx, b.lower[Dimension(ctx, b)]);
  return 1;
}

duk_ret_t UBound(duk_context* ctx) {
  Bounds b = ThisArray(ctx);
  const size_t d = Dimension(ctx, b);
  duk_push_number(ctx, b.lower[d] + b.count[d] - 1);
  return 1;
}

// getItem(i, j, ...): one index for each dimension, the first varying fastest in memory.
duk_ret_t GetItem(duk_context* ctx) {
  const duk_idx_t given = duk_get_top(ctx);
  Bounds b = ThisArray(ctx);
  if (static_cast<size_t>(given) != b.lower.size()) ThrowFailure(ctx, MakeFailure(failures::kSubscript));
  double offset = 0;
  double stride = 1;
  for (size_t d = 0; d < b.lower.size(); ++d) {
    const double at = duk_to_number(ctx, static_cast<duk_idx_t>(d)) - b.lower[d];
    if (!(at >= 0 && at < b.count[d])) ThrowFailure(ctx, MakeFailure(failures::kSubscript));
    offset += static_cast<double>(static_cast<int64_t>(at)) * stride;
    stride *= b.count[d];
  }
  duk_get_prop_index(ctx, -1, static_cast<duk_uarridx_t>(offset));
  return 1;
}

// new VBArray(a) or VBArray(a): of an array that came from a Variant; a script array of
// its own making reads as one dimension from 0.
duk_ret_t Construct(duk_context* ctx) {
  if (!duk_is_array(ctx, 0)) return duk_type_error(ctx, "VBArray expected");
  duk_push_object(ctx);
  duk_dup(ctx, 0);
  duk_put_prop_string(ctx, -2, kItemsKey);
  if (!duk_get_prop_string(ctx, 0, kBoundsKey)) {
    duk_pop(ctx);
    duk_push_array(ctx);
    duk_push_int(ctx, 0);
    duk_put_prop_index(ctx, -2, 0);
    duk_push_number(ctx, static_cast<double>(duk_get_length(ctx, 0)));
    duk_put_prop_index(ctx, -2, 1);
  }
  duk_put_prop_string(ctx, -2, kBoundsKey);
  const std::pair<const char*, std::pair<duk_c_function, duk_idx_t>> methods[] = {
      {"toArray", {ToArray, 0}}, {"dimensions", {Dimensions, 0}}, {"lbound", {LBound, 1}},
      {"ubound", {UBound, 1}},   {"getItem", {GetItem, DUK_VARARGS}}};
  for (const auto& [name, method] : methods) {
    duk_push_c_function(ctx, method.first, method.second);
    duk_put_prop_string(ctx, -2, name);
  }
  return 1;
}

}  // namespace

void AttachBounds(duk_context* ctx, duk_idx_t index, const SafeArray& array) {
  index = duk_normalize_index(ctx, index);
  duk_push_array(ctx);
  for (size_t d = 0; d < array.lower.size(); ++d) {
    duk_push_int(ctx, array.lower[d]);
    duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(2 * d));
    duk_push_int(ctx, array.count[d]);
    duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(2 * d + 1));
  }
  duk_put_prop_string(ctx, index, kBoundsKey);
}

void InstallVBArray(duk_context* ctx) {
  duk_push_c_function(ctx, Construct, 1);
  duk_put_global_string(ctx, "VBArray");
}

}  // namespace dorvak::host::jscript

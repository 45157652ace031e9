// The compiled part of fmt, built into the program when it links its libraries
// statically: Debian ships fmt as a shared library only (libfmt9, libfmt10, ...), and
// fmt's header-only form would compile the whole formatting engine again in every
// source file that formats, which more than doubles the build's time. The rest of the
// program is compiled as against a static libfmt (neither FMT_SHARED nor
// FMT_HEADER_ONLY), and this file defines what such a library holds: the functions of
// format-inl.h and the instantiations for char that format.h declares without
// defining. The file and stream classes of fmt/os.h and the wchar_t forms are left out,
// as the program uses neither (a use would fail to link).
#include <fmt/format-inl.h>

FMT_BEGIN_NAMESPACE
namespace detail {

template auto dragonbox::to_decimal(float x) noexcept -> dragonbox::decimal_fp<float>;
template auto dragonbox::to_decimal(double x) noexcept -> dragonbox::decimal_fp<double>;
template locale_ref::locale_ref(const std::locale& loc);
template auto locale_ref::get<std::locale>() const -> std::locale;
template auto thousands_sep_impl(locale_ref) -> thousands_sep_result<char>;
template auto decimal_point_impl(locale_ref) -> char;
template void buffer<char>::append(const char*, const char*);
template void vformat_to(buffer<char>&, string_view, basic_format_args<buffer_context<char>>,
                         locale_ref);

}  // namespace detail
FMT_END_NAMESPACE

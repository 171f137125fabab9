// printf-style checking of the library's own formatting functions. The Windows build uses
// mingw's C99 printf (__USE_MINGW_ANSI_STDIO), which gcc checks as gnu_printf there.
#pragma once

#if defined(__MINGW32__)
#define VLNET_PRINTF(text, first) __attribute__((format(gnu_printf, text, first)))
#else
#define VLNET_PRINTF(text, first) __attribute__((format(printf, text, first)))
#endif

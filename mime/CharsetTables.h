#pragma once
// Upper halves (bytes 0x80-0xFF) of the single-byte charsets converted
// without iconv; the lower half of each is ASCII. Generated once by
// gen_charset_tables.py from the published mappings.

namespace wm::mime::tables {

extern const char16_t kIso8859_1[128], kIso8859_2[128], kIso8859_3[128], kIso8859_4[128],
    kIso8859_5[128], kIso8859_6[128], kIso8859_7[128], kIso8859_8[128], kIso8859_9[128],
    kIso8859_10[128], kIso8859_13[128], kIso8859_14[128], kIso8859_15[128];
extern const char16_t kCp1250[128], kCp1251[128], kCp1252[128], kCp1253[128], kCp1254[128],
    kCp1255[128], kCp1256[128], kCp1257[128], kCp1258[128];
extern const char16_t kKoi8R[128], kCp852[128], kCp895[128];

}  // namespace wm::mime::tables

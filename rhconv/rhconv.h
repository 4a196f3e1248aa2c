/* The RTF-to-HTML converter library's call interface. The program loads the
 * library at run time by path and finds these two functions by name.
 *
 * Both take a memory stream the caller owns: bytes, their count, a position
 * and a writer the library calls to append bytes at the position (growing the
 * stream). Neither function lets a fault escape: a failure is reported by the
 * result alone. */
#ifndef WM_RHCONV_H
#define WM_RHCONV_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RhMemoryStream RhMemoryStream;
struct RhMemoryStream {
    const unsigned char *data; /* size bytes */
    size_t size;
    size_t position;
    /* Writes n bytes at the position and moves it on; returns the number
     * written (less than n when the stream cannot grow). */
    size_t (*write)(RhMemoryStream *self, const void *bytes, size_t n);
};

/* Writes the names of the converters the library offers into the stream held
 * by *stream, as plain text, one name per line. Nonzero on success. */
typedef int (*RhGetExportConverters)(RhMemoryStream **stream);

/* Reads the whole stream (from its start, whatever its position) as RTF and
 * writes the file fileName with a complete HTML document made by the
 * converter converterName. Both names are length-prefixed strings: one length
 * byte, then that many bytes, no terminator. Nonzero on success. */
typedef int (*RhExportRTFStreamToFile)(const unsigned char *fileName, const unsigned char *converterName,
                                       RhMemoryStream *stream);

#define RH_GET_EXPORT_CONVERTERS "GetExportConverters"
#define RH_EXPORT_RTF_STREAM_TO_FILE "ExportRTFStreamToFile"

#ifdef __cplusplus
}
#endif

#endif

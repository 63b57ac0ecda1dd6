// Request parser fuzz target: the bytes of one connection, cut into reads as the
// connection server cuts them, parsed request after request; every accessor is read.
#include "http_request.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte chooses the read size, as recv would deliver 1..256 bytes.
    const size_t step = size_t(data[0]) + 1;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    size_t left = size - 1;
    http_request_t* request = nullptr;
    // The request outlives a chunk, so one request can be spread over many reads, and the inner
    // loop lets one read hold several requests.
    while (left > 0) {
        const size_t chunk = left < step ? left : step;
        const char* at = bytes;
        int remaining = int(chunk);
        bytes += chunk;
        left -= chunk;
        while (remaining > 0) {
            if (!request)
                request = http_request_init();
            // The result is the number of bytes left over after this request. With 100 bytes given
            // and 30 left, the position moves on by 70 and the 30 go to the next request. A value
            // outside 0 to remaining would move the position out of the chunk.
            const int behind = http_request_add_data(request, at, remaining);
            if (behind < 0 || behind > remaining)
                __builtin_trap();
            at += remaining - behind;
            remaining = behind;
            if (http_request_has_error(request)) {
                http_request_get_error_name(request);
                http_request_get_error_description(request);
                http_request_destroy(request);
                return 0;
            }
            // An unfinished request is kept, and the next chunk continues it.
            if (!http_request_is_complete(request))
                break;
            const char* method = http_request_get_method(request);
            const char* url = http_request_get_url(request);
            const char* cseq = http_request_get_header(request, "CSeq");
            int length = 0;
            const char* body = http_request_get_data(request, &length);
            // The URL and CSeq may be null, the method may not, and a null body is accepted just
            // with a length of 0.
            if (!method || (length > 0 && !body) || length > HTTP_REQUEST_MAX_BODY)
                __builtin_trap();
            // The volatile target keeps the strlen calls from being optimised away, so each string
            // is really read up to its terminator.
            volatile size_t sink = strlen(method) + (url ? strlen(url) : 0) + (cseq ? strlen(cseq) : 0);
            (void)sink;
            http_request_get_header(request, "Content-Type");
            http_request_destroy(request);
            request = nullptr;
        }
    }
    // Frees a request that the input broke off in the middle.
    http_request_destroy(request);
    return 0;
}

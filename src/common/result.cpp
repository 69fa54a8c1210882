/*
 * Maps an ErrorKind to a fixed lowercase text; the results are string literals, so callers never
 * free them.
 */
#include "common/result.h"

namespace ql {

const char* to_string(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::InvalidInput: return "invalid input";
        case ErrorKind::NotFound: return "not found";
        case ErrorKind::Io: return "i/o";
        case ErrorKind::Closed: return "closed";
        case ErrorKind::Cancelled: return "cancelled";
        case ErrorKind::Timeout: return "timeout";
        case ErrorKind::Unsupported: return "unsupported";
        case ErrorKind::Database: return "database";
        case ErrorKind::Network: return "network";
        case ErrorKind::Process: return "process";
        case ErrorKind::Internal: return "internal";
    }
    // Reached only by a value outside the listed kinds, such as an integer cast to ErrorKind.
    return "unknown";
}

}  // namespace ql

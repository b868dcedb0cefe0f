// The RAW sample types: code, wire name and size in one table, which the session table, the RAW
// records and the simulator all read.
#pragma once

#include "client/packet.h"

namespace Orvik {
namespace VARN {

struct SampleType {
    DataType type;
    /// The name in a FMT field, "INT32" of "RAW/INT32".
    const char *name;
    /// Bytes per sample.
    int size;
    /// The record's format names, "RAW/INT32" and "FIXEDRAW/INT32".
    const char *rawFormat;
    const char *fixedRawFormat;
};

/// Every known type, in the order DOUBLE, FLOAT, INT64, INT32, INT16, INT8.
extern const SampleType SampleTypes[6];

/// The entry of `type`; null for UNKWN and any other code.
const SampleType *findSampleType(DataType type);

}  // namespace VARN
}  // namespace Orvik

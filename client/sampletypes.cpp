/*
 * Tabulates the width and format names of the known sample types, found by linear search.
 */
#include "client/sampletypes.h"

namespace Orvik {
namespace VARN {

const SampleType SampleTypes[6] = {
    {DOUBLE, "DOUBLE", 8, "RAW/DOUBLE", "FIXEDRAW/DOUBLE"},
    {FLOAT, "FLOAT", 4, "RAW/FLOAT", "FIXEDRAW/FLOAT"},
    {INT64, "INT64", 8, "RAW/INT64", "FIXEDRAW/INT64"},
    {INT32, "INT32", 4, "RAW/INT32", "FIXEDRAW/INT32"},
    {INT16, "INT16", 2, "RAW/INT16", "FIXEDRAW/INT16"},
    {INT8, "INT8", 1, "RAW/INT8", "FIXEDRAW/INT8"},
};

const SampleType *findSampleType(DataType type) {
    for (const SampleType &entry : SampleTypes)
        if (entry.type == type) return &entry;
    // UNKWN and unlisted values read from the wire end here; dataTypeSize turns the null into size
    // 0.
    return nullptr;
}

}  // namespace VARN
}  // namespace Orvik

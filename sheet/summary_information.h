#pragma once
// Internal to sheet/.
// The document properties of an Excel 97-2003 file: the "\x05SummaryInformation" stream, a
// property set ([MS-OLEPS] 2.21) of the summary information properties ([MS-OLEPS] 2.25.1).

#include <cstdint>
#include <ctime>
#include <string>

#include "sheet/biff8_records.h"

namespace sheet {

constexpr const char* kSummaryInformationStream = "\x05SummaryInformation";

// The title (PIDSI_TITLE) in UTF-8; empty when the stream has none or cannot be read.
std::string summaryTitle(const biff8::Bytes& stream);

// The stream with its creation and last-saved times (PIDSI_CREATE_DTM, PIDSI_LASTSAVE_DTM) set,
// added where missing and every other property kept; a new stream holding only those (and the
// code page) when `stream` is empty or cannot be read as a property set of one section.
biff8::Bytes withSummaryTimes(const biff8::Bytes& stream, std::time_t created, std::time_t saved);

}  // namespace sheet

/*
 * Holds the process-wide text encoding, starting and resetting to Shift_JIS.
 */
#include "foundation/TextEncoding.h"

namespace velmora {

ETextEncoding g_textEncoding = kEncodingShiftJis;

void resetTextEncoding() { g_textEncoding = kEncodingShiftJis; }

}  // namespace velmora

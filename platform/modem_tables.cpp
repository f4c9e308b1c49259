/*
 * Two parallel tables: row i of modem_list holds the identifier pair of the modem named by entry i
 * of name_of_modem, so both must change together.
 */
#include "daemon_exports.h"

extern "C" {

const uint16_t modem_list[modem_count][2] = {
    {0x1bc7, 0x0036}, {0x1bc7, 0x0034}, {0x1bc7, 0x0035}, {0x1bc7, 0x0037}, {0x1bc7, 0x0033},
    {0x1bc7, 0x1201}, {0x1bc7, 0x1203}, {0x1546, 0x1146}, {0x2c7c, 0x0125},
};

const char* const name_of_modem[modem_count] = {
    "LE910_EU1_0",  "LE910_EU1_1",  "LE910_EU1_2", "LE910_EU1_3", "LE910_NA1",
    "LE910_C1AP01", "LE910_C1AP03", "L220",        "EC25-AU",
};

}  // extern "C"

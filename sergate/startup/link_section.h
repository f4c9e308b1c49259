// The daemon's side of the "[Link]" section: reading it at start-up into
// link_settings, with a log line for each refused value.
#pragma once

// Reads the section (a missing one leaves every default) and sets the packet
// end in force for the line the "[Serial]" record chose: call it after that
// record is applied. Logs the values in force when the section exists, and
// each refused value with the default kept instead.
void apply_link_settings();

// Resource numbers, shared by the resource script and the code.
#pragma once

#define IDS_BUTTON_TEXT 1
#define IDB_STATE_ON 102
#define IDB_STATE_OFF 104

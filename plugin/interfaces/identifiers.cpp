#include "plugin/interfaces/button_interfaces.h"

const IID IID_IToolButton = {0xEAD18540, 0xAE33, 0x11D1,
                             {0xA6, 0x07, 0x00, 0x60, 0x97, 0xE5, 0x7C, 0x78}};
const IID IID_IToolButtonImage = {0x788064E4, 0x77A0, 0x4672,
                                  {0x8D, 0x65, 0x42, 0x0A, 0xE3, 0x88, 0x29, 0x69}};
const IID IID_IButtonSite = {0x7C714080, 0xAE3A, 0x11D1,
                             {0xA6, 0x07, 0x00, 0x60, 0x97, 0xE5, 0x7C, 0x78}};
const IID IID_IButtonImageHost = {0xE6C79740, 0x4DD8, 0x11D2,
                                  {0x80, 0x57, 0x00, 0xC0, 0x4F, 0xEE, 0x3A, 0x97}};

// Field by field rather than memcmp: the module links no C runtime.
bool SameIid(REFIID left, REFIID right) {
    if (left.Data1 != right.Data1 || left.Data2 != right.Data2 || left.Data3 != right.Data3)
        return false;
    for (int i = 0; i < 8; ++i)
        if (left.Data4[i] != right.Data4[i]) return false;
    return true;
}

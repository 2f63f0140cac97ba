// Saves the whole settings record (values and their isDefault marks) and puts
// it back when the scope ends, so that a test that loads a settings file
// leaves the record as the next test in the same process expects it.
#pragma once

#include <string.h>

#include "dev_settings.h"

namespace capbokeh_test {

class SettingsScope {
public:
    SettingsScope() { memcpy(mSaved, DevSettings_getter(), sizeof(mSaved)); }
    ~SettingsScope() { memcpy(DevSettings_getter(), mSaved, sizeof(mSaved)); }
    SettingsScope(const SettingsScope&) = delete;
    SettingsScope& operator=(const SettingsScope&) = delete;

private:
    __DEV_SETTINGS_ITEM mSaved[DEV_SETTINGS_NUM];
};

}  // namespace capbokeh_test

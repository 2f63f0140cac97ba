// The plugin's log lines: group PLUGIN, tag "BOKEH_CAPTURE".
#pragma once

#include "device.h"

#define BOKEH_LOG_TAG "BOKEH_CAPTURE"

#define BOKEH_LOGE(fmt, ...) \
    DEV_LOG_PRINT(DEV_LOG_ERROR, DEV_LOG_GROUP_PLUGIN, BOKEH_LOG_TAG, fmt, ##__VA_ARGS__)
#define BOKEH_LOGW(fmt, ...) \
    DEV_LOG_PRINT(DEV_LOG_WARN, DEV_LOG_GROUP_PLUGIN, BOKEH_LOG_TAG, fmt, ##__VA_ARGS__)
#define BOKEH_LOGI(fmt, ...) \
    DEV_LOG_PRINT(DEV_LOG_INFO, DEV_LOG_GROUP_PLUGIN, BOKEH_LOG_TAG, fmt, ##__VA_ARGS__)
#define BOKEH_LOGD(fmt, ...) \
    DEV_LOG_PRINT(DEV_LOG_DEBUG, DEV_LOG_GROUP_PLUGIN, BOKEH_LOG_TAG, fmt, ##__VA_ARGS__)

// An error line under the position of the caller of a shared helper.
#define BOKEH_LOGE_AT(at, fmt, ...)                                                        \
    DEV_LOG_PRINT_AT((at).file, (at).func, (at).line, DEV_LOG_ERROR, DEV_LOG_GROUP_PLUGIN, \
                     BOKEH_LOG_TAG, fmt, ##__VA_ARGS__)

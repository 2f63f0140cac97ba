// The image module's log lines: the runtime's group, the module's own tag.
#pragma once

#include "dev_image.h"
#include "dev_log.h"

#define DEV_IMAGE_LOG(level, fmt, ...) \
    DEV_LOG_PRINT(level, DEV_LOG_GROUP_DRIFT, DEV_IMAGE_LOG_TAG, fmt, ##__VA_ARGS__)
#define DEV_IMAGE_LOGE(fmt, ...) DEV_IMAGE_LOG(DEV_LOG_ERROR, fmt, ##__VA_ARGS__)
#define DEV_IMAGE_LOGW(fmt, ...) DEV_IMAGE_LOG(DEV_LOG_WARN, fmt, ##__VA_ARGS__)
#define DEV_IMAGE_LOGI(fmt, ...) DEV_IMAGE_LOG(DEV_LOG_INFO, fmt, ##__VA_ARGS__)

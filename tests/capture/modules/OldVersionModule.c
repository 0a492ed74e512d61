/* A module built for another interface version. */
#include "camera_module_abi.h"

static PxCamOperations table = {
    .abi_version = 99u, .size = sizeof(PxCamOperations), .module_name = "From the future"};

PANORYX_CAMERA_EXPORT const PxCamOperations *PanoryxCameraModuleEntry(uint32_t host_abi_version)
{
    (void)host_abi_version;
    return &table;
}

// Every kernel body, for the units that instantiate the list (CPU registration, GPU module).
#pragma once
#include "engine/kernels/draw.h"
#include "engine/kernels/io.h"
#include "looks/dither/dither_kernels.h"
#include "looks/timeslip/timeslip_kernels.h"
#include "looks/mosh/mosh_kernels.h"
#include "looks/handheld/handheld_kernels.h"
#include "looks/type/type_kernels.h"
#include "looks/tape/tape_kernels.h"
#include "looks/lidar/lidar_kernels.h"
#include "looks/vision/vision_kernels.h"
#include "looks/prism/prism_kernels.h"
#include "depth/depth_kernels.h"

// The one header a camera component includes to report through Jog: request events, function-life
// scopes, details lines, values, function and request guards, time bombs and routine overtime.
//
//   CAM_JOG_ENTER / CAM_JOG_EXIT / CAM_JOG_SUBREQS / CAM_JOG_SUBREQ / CAM_JOG_DISCARD(1)
//   CAM_JOG_FUNC / CAM_JOG_FUNC_EXT / CAM_JOG_SCOPE / CAM_JOG_SCOPE_EXT / CAM_JOG_SECTION
//   CAM_JOG_DETAILS_E / _W / _I / _D / _DX / _V, CAM_JOG_DETAILS(type, ...)
//   CAM_JOG_VALUE
//   CAM_JOG_FUNC_GUARD / CAM_JOG_FUNC_GUARD_EXT
//   CAM_JOG_REQ_GUARD / CAM_JOG_REQ_GUARD_MODIFY / CAM_JOG_REQ_UNGUARD / CAM_JOG_REQ_GUARD_SCOPE
//   CAM_JOG_TIMEBOMB / CAM_JOG_TIMEBOMB_VERBOSE
//   CAM_JOG_TAG_OVERTIME / CAM_JOG_TAG_OVERTIMEF
//   CAM_JOG_FLUSH
//
// A process configures the library once with a JogInitializer alive for as long as it reports.
#pragma once

#include "jog/JogDetails.h"
#include "jog/JogFuncGuard.h"
#include "jog/JogFuncLife.h"
#include "jog/JogInitializer.h"
#include "jog/JogOvertime.h"
#include "jog/JogReport.h"
#include "jog/JogReqGuard.h"
#include "jog/JogTimeBombs.h"
#include "jog/JogValue.h"
#include "jog/Jogger.h"

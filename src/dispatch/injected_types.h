#pragma once
// The managed types behind the injected parameters `managerState` and `detectorState`: a body
// takes them as State<app::NotificationSlot> and State<app::DetectorSlot>. The one behind
// `state`, State<database::AppState>, is named beside its type in database/manager.h.

#include "dispatch/managed_state.h"
#include "dispatch/startup_slots.h"

QL_MANAGED_STATE_NAME(ql::dispatch::NotificationSlot, "NotificationSlot")
QL_MANAGED_STATE_NAME(ql::dispatch::DetectorSlot, "DetectorSlot")

#pragma once
// The managed types behind the injected parameters `state`, `managerState` and
// `detectorState`. A body takes them as State<database::AppState>, State<app::NotificationSlot>
// and State<app::DetectorSlot>.

#include "app/dispatch/managed_state.h"
#include "app/run.h"
#include "database/manager.h"

QL_MANAGED_STATE_NAME(ql::database::AppState, "AppState")
QL_MANAGED_STATE_NAME(ql::app::NotificationSlot, "NotificationSlot")
QL_MANAGED_STATE_NAME(ql::app::DetectorSlot, "DetectorSlot")

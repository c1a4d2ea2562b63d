// SPDX-License-Identifier: MIT
// A shift's test deliveries as the shift report lists them: they are already part of its
// orders total, and shown again on their own so that the volume that went back to the tank
// is seen.
#pragma once
#include <QStringList>
#include <vector>

#include "../storage/MeterTests.h"

// The heading, one line per delivery (pump, order, volume, result) and the total; empty
// when the shift had no test deliveries.
QStringList TestDeliveryLines(const std::vector<MeterTests::TDelivery>& ADeliveries);
// The shift's lines, read from the work database.
QStringList ShiftTestDeliveryLines(TConnection& AWork, int32_t ADutyID);

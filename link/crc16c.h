// SPDX-License-Identifier: MIT
// CRC-16/ARC (reflected polynomial 0xA001, no final XOR), table driven.
#pragma once
#include <cstdint>

// Returns AInit unchanged when AData is null or ACount <= 0.
uint16_t CRC16(uint16_t AInit, const uint8_t* AData, int32_t ACount);

// SPDX-License-Identifier: MIT
// Placeholder until the station's main window lands.
int main() { return 0; }

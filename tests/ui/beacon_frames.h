#pragma once
// Beacon frames for the window tests, written field by field.

#include <QString>
#include <QStringList>

namespace zantik::ui::testing {

// The fields of a normal-mode frame as readings; the defaults are the worked example
// "qx0zqxzantikg3a010cd800800268008000001a2b306400c8ffff000000011000".
struct NormalFields {
  int busVoltage = 0xa01;
  int busCurrent = 0x0cd;
  int batt1 = 0x800;
  int batt2 = 0x800;
  int shunt = 2;
  int mission = 6;
  int tx1 = 0x800;
  int rx1 = 0x800;
  unsigned time = 0x1a2b3;
  int panelPlusX = 0x064;
  int panelMinusX = 0x00c8;
  int panelPlusY = 0xffff;
  int panelMinusY = 0x0000;
  int panelPlusZ = 0x0001;
  int panelMinusZ = 0x1000;
};

inline QString NormalFrame(const NormalFields& f = {}) {
  return QString::asprintf(
      "qx0zqxzantikg3%03x%03x%03x%03x%1x%1x%03x%03x%08x%03x%04x%04x%04x%04x%04x", f.busVoltage,
      f.busCurrent, f.batt1, f.batt2, f.shunt, f.mission, f.tx1, f.rx1, f.time, f.panelPlusX,
      f.panelMinusX, f.panelPlusY, f.panelMinusY, f.panelPlusZ, f.panelMinusZ);
}

inline QString CustomFrame(int busVoltage) {
  return QString::asprintf("qx0zqxzantikg7%03x", busVoltage);
}

// Frame i (1-based) of a pass: its bus voltage reading is 0xa00 + 16 * i and its TX1 reading
// 0x700 + 16 * i, so every record is told apart by both.
inline NormalFields PassFields(int i) {
  NormalFields f;
  f.busVoltage = 0xa00 + 16 * i;
  f.tx1 = 0x700 + 16 * i;
  f.time = 0x1a2b3u + 600u * static_cast<unsigned>(i);
  return f;
}

// A log as a CW decoder writes it: chatter, then `count` normal-mode frames, one per line.
inline QString PassText(int count) {
  QStringList lines = {QStringLiteral("CQ CQ DE QZ0ZZ K")};
  for (int i = 1; i <= count; ++i) lines << NormalFrame(PassFields(i));
  lines << QStringLiteral("73");
  return lines.join(QLatin1Char('\n'));
}

}  // namespace zantik::ui::testing

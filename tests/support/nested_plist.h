#pragma once

#include <QByteArray>

// Property lists nested far deeper than anything a device writes, built byte by byte (the plist library
// itself would overflow its stack writing them): an array holding an array holding ... an empty array.
namespace qb::test {

QByteArray nested_binary_plist(int depth);
QByteArray nested_xml_plist(int depth);

// A binary property list of `levels` arrays, each holding the next one twice: a few bytes per level, but
// 2^levels empty arrays once every reference is read as a copy.
QByteArray doubling_binary_plist(int levels);

// A binary property list whose top array holds itself.
QByteArray cyclic_binary_plist();

} // namespace qb::test

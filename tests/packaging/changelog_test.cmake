# The Debian changelog made from a small CHANGELOG.md: releases in order, Unreleased left
# out, points wrapped to Debian's width, semicolons and backquotes as a reader wants them,
# and the weekday of each date.
#   cmake -DMODULE=packaging/debian_changelog.cmake -DWORK=DIR [-DVERSION=X] -P changelog_test.cmake
include(${MODULE})
if(NOT DEFINED VERSION)
  set(VERSION 2.1)
endif()
file(WRITE ${WORK}/CHANGELOG.md [=[
# Changelog

Some words first, with a list:
- not a point of any release

## Unreleased

- Something not yet released.

## 2.1 (2028-02-29)

- `orvdome park` finds home first; the shutter closes before the dome turns, and a point
  long enough to need wrapping goes on under its first word as Debian wants it to be read.
- Short.

## 2.0 (2027-01-01)

- First.
]=])
orvdome_debian_changelog(${WORK}/CHANGELOG.md ${VERSION} orvdome-tools "A B <a@b.invalid>"
                         ${WORK}/changelog)
file(READ ${WORK}/changelog made)
set(expected [=[
orvdome-tools (2.1) unstable; urgency=medium

  * orvdome park finds home first; the shutter closes before the dome turns,
    and a point long enough to need wrapping goes on under its first word as
    Debian wants it to be read.
  * Short.

 -- A B <a@b.invalid>  Tue, 29 Feb 2028 00:00:00 +0000

orvdome-tools (2.0) unstable; urgency=medium

  * First.

 -- A B <a@b.invalid>  Fri, 01 Jan 2027 00:00:00 +0000
]=])
if(NOT made STREQUAL expected)
  message(FATAL_ERROR "the changelog made:\n${made}\nwanted:\n${expected}")
endif()
message(STATUS "changelog as wanted")

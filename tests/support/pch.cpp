// Only here so that the test programs' shared precompiled header has a target to be built in.

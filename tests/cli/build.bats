#!/usr/bin/env bats
load helpers

@test "both programs are built as executables" {
    [ -x "$DAEMON" ]
    [ -x "$INSTALL" ]
}

#!/usr/bin/env bats
load helpers
load startup_helpers

# The accounts this file makes live in private account files (private_accounts).
local_setup() {
    TEST_USER="sutestu$$"
    TEST_GROUP="sutestg$$"
}

local_teardown() {
    kill_tracked
}

# The command of these tests: its status file and environment, written where the account can.
RECORD='cat /proc/$$/status > "$0/status.tmp"; env > "$0/env.tmp"; ps -o sid= -p $$ | tr -d " " > "$0/sid";
        echo $$ > "$0/pid"; mv "$0/env.tmp" "$0/env"; mv "$0/status.tmp" "$0/status"'

field() {
    grep "^$1:" status | cut -f2-
}

@test "-u runs the command in place with the account's user, group and groups and its variables" {
    need_root
    chmod 777 .
    USER=root HOME=/root SHELL=/bin/bash "$DAEMON" -f -u nobody sh -c "$RECORD" "$TEST_DIR" 3>&-
    wait_until test -s status
    local uid gid
    uid=$(id -u nobody)
    gid=$(id -g nobody)
    [ "$(field Uid)" = "$(printf '%s\t%s\t%s\t%s' "$uid" "$uid" "$uid" "$uid")" ]
    [ "$(field Gid)" = "$(printf '%s\t%s\t%s\t%s' "$gid" "$gid" "$gid" "$gid")" ]
    [ "$(field Groups | tr -s ' \t' '\n' | sed '/^$/d' | sort -n)" = "$(id -G nobody | tr ' ' '\n' | sort -n)" ]
    # No capability is left to take the old identity back.
    [ "$(field CapEff)" = 0000000000000000 ]
    [ "$(field CapPrm)" = 0000000000000000 ]
    grep -qx "USER=nobody" env
    grep -qx "HOME=$(getent passwd nobody | cut -d: -f6)" env
    grep -qx "SHELL=$(getent passwd nobody | cut -d: -f7)" env
    # -u alone asks for no supervision: the detached process itself became the command.
    [ "$(cat sid)" = "$(cat pid)" ]
}

@test "an account's supplementary groups are taken and an empty shell field gives /bin/sh" {
    need_root
    private_accounts
    chmod 777 .
    add_group "$TEST_GROUP" "$TEST_USER"
    add_account "$TEST_USER" nogroup /nonexistent-home ''
    [ -z "$(getent passwd "$TEST_USER" | cut -d: -f7)" ]
    "$DAEMON" -f -u "$TEST_USER" sh -c "$RECORD" "$TEST_DIR" 3>&-
    wait_until test -s status
    local uid groups
    uid=$(id -u "$TEST_USER")
    [ "$(field Uid)" = "$(printf '%s\t%s\t%s\t%s' "$uid" "$uid" "$uid" "$uid")" ]
    groups=$(field Groups | tr -s ' \t' '\n' | sed '/^$/d' | sort -n | tr '\n' ' ')
    [ "$groups" = "$(printf '%s\n' "$(getent group nogroup | cut -d: -f3)" "$(getent group "$TEST_GROUP" | cut -d: -f3)" | sort -n | tr '\n' ' ')" ]
    grep -qx "USER=$TEST_USER" env
    grep -qx "HOME=/nonexistent-home" env
    grep -qx "SHELL=/bin/sh" env
}

@test "under supervision the child pid file is written before the switch and the command runs as the account" {
    need_root
    chmod 777 .
    "$DAEMON" -f -p c.pid -P s.pid -u nobody sh -c "$RECORD; exec sleep 60" "$TEST_DIR" 3>&-
    wait_until has_pid s.pid
    track "$(cat s.pid)"
    wait_until test -s status
    track "$(cat pid)"
    [ "$(cat c.pid)" = "$(cat pid)" ]
    [ "$(stat -c '%U %a' c.pid)" = "root 600" ]
    [ "$(field Uid | cut -f1)" = "$(id -u nobody)" ]
    # The supervisor keeps its own identity.
    [ "$(stat -c %U "/proc/$(cat s.pid)")" = root ]
}

@test "an unknown account ends the command with \"unknown user\" and its name" {
    # Without supervision the caller waits for the exec and reports the failure itself.
    run "$DAEMON" -u no-such-account-here true 3>&-
    [ "$status" -eq 1 ]
    [ "$output" = "$DAEMON_NAME: unknown user: no-such-account-here" ]
    # Under supervision the child's standard error is relayed to the supervisor's output.
    "$DAEMON" -P s.pid -u no-such-account-here true > err2 2>&1 3>&-
    wait_until test -s err2
    [ "$(cat err2)" = "$DAEMON_NAME: unknown user: no-such-account-here" ]
}

@test "an account that cannot be taken on ends the command with \"failed to set user environment\"" {
    need_root
    chmod 777 .
    run setpriv --reuid=nobody --regid=nogroup --clear-groups "$(reachable_copy "$DAEMON")" \
        -u root touch ran 3>&-
    [ "$status" -eq 1 ]
    [ "$output" = "$DAEMON_NAME: failed to set user environment" ]
    [ ! -e ran ]
}

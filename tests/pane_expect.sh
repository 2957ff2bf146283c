# shellcheck shell=bash
# Sourced by the tests that read a tmux pane: `expect ROW TEXT` checks that row ROW of "$pane"
# holds TEXT, says what it found otherwise and sets fail=1.
fail=0
expect() {
  local line
  line=$(sed -n "$1p" <<<"$pane")
  if [[ "$line" != *"$2"* ]]; then
    echo "row $1: expected '$2', got '$line'"
    fail=1
  fi
}

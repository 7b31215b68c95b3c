# Whole lines from the stage (sourced by try.sh). `read -t` that times out
# inside a line hands back its start: kept here, it begins the next line
# instead of being lost.
stage_partial=

# Reads one line from descriptor 5 into `line`, waiting up to $1 seconds;
# fails when no whole line came within the time.
stage_line() {
    local part=
    if IFS= read -r -t "$1" -u 5 part; then
        line=$stage_partial$part
        stage_partial=
        return 0
    fi
    stage_partial+=$part
    return 1
}

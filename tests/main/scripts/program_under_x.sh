# Shell functions for tests that drive the real program under an X server of their own. Sourced
# by the test scripts and by the drive scripts they run inside xvfb-run.

program_under_x_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"

# Makes a fresh folder $work (removed at exit) holding a copy of PROGRAM with ASSETS beside it
# ($program_path names the copy), points HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR into it, and
# turns the validation layer on and audio off.
program_work_folder() {
    local program="$1" assets="$2"
    program_scratch_folder
    mkdir -p "$work/program"
    cp "$program" "$work/program/vareth-wilds"
    ln -s "$assets" "$work/program/assets"
    program_path="$work/program/vareth-wilds"
}

# The same scratch folder and environment for PROGRAM run where it was built, with whatever lies
# beside it there.
program_in_place() {
    program_scratch_folder
    program_path="$1"
}

program_scratch_folder() {
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' EXIT
    mkdir -p "$work/data" "$work/elsewhere" "$work/run"
    chmod 700 "$work/run"
    export HOME="$work" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/run"
    export VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation SDL_AUDIODRIVER=dummy
}

# Prints the id of the program's main window once it is mapped (nothing after 30 s).
program_window_id() {
    local id=""
    for i in $(seq 1 300); do
        id=$(xwininfo -root -tree 2>/dev/null | grep '"Vareth Wilds: Brisa Zephro"' | head -n 1 | awk '{print $1}')
        [ -n "$id" ] && break
        sleep 0.1
    done
    echo "$id"
}

# Grabs the screen into WORK/shot.png until the launcher's menu column matches the same region of
# GOLDEN (30 s at most; the comparison's report goes to WORK/compare.txt). Fails when it never does.
# CROP (default: the whole column) names another region to compare.
wait_for_launcher() {
    local work="$1" golden="$2" crop="${3:-200x260+540+280}"
    convert "$golden" -crop $crop +repage "$work/expected.png"
    for i in $(seq 1 60); do
        sleep 0.5
        import -window root "$work/shot.png"
        convert "$work/shot.png" -crop $crop +repage "$work/actual.png"
        if /usr/bin/python3 "$program_under_x_root/tests/support/compare_images.py" "$work/expected.png" \
            "$work/actual.png" >"$work/compare.txt" 2>&1; then
            return 0
        fi
    done
    return 1
}

# Waits up to 30 s for the program (PID, a child of this shell) to end after WHAT, kills it
# otherwise, and prints "status=N".
wait_for_exit() {
    local pid="$1" what="$2"
    for i in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then
        echo "still running after $what"
        kill -KILL "$pid"
    fi
    wait "$pid"
    echo "status=$?"
}

# Fails, showing the lines, when the program's standard output or error (WORK/out.txt,
# WORK/err.txt) hold a validation message, or its standard error a crash report or an error.
program_output_clean() {
    local work="$1" clean=0
    if grep -Eiq "VUID|validation (error|warning)" "$work/out.txt" "$work/err.txt"; then
        echo "validation messages:"; grep -Ei "VUID|validation" "$work/out.txt" "$work/err.txt" | head -n 5
        clean=1
    fi
    if grep -Eq "Crash:|ERROR" "$work/err.txt"; then
        echo "errors on standard error:"; grep -E "Crash:|ERROR" "$work/err.txt" | head -n 5
        clean=1
    fi
    return $clean
}

# Prints the id of a second window titled like the program's (its message box) once it is mapped
# (nothing after 10 s). MAIN is the id of the program's main window.
message_box_window_id() {
    local main="$1" id=""
    for i in $(seq 1 100); do
        id=$(other_program_window_id "$main")
        [ -n "$id" ] && break
        sleep 0.1
    done
    echo "$id"
}

# The id of a window titled like the program's other than MAIN, now (empty when there is none).
other_program_window_id() {
    xwininfo -root -tree 2>/dev/null | grep '"Vareth Wilds: Brisa Zephro"' | awk '{print $1}' | grep -v "^$1$" | head -n 1
}

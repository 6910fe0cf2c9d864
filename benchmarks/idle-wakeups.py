#!/usr/bin/env python3
# Idle wake-ups of the running app: starts the built app's GUI run under a private Xvfb with a
# temporary home and state root, lets it settle for 5 s, then counts the context switches of all
# its threads over the span (60 s unless given) and the threads seen meanwhile.
#   benchmarks/idle-wakeups.py <build>/Vantle.app/Contents/MacOS/Vantle [seconds]
import glob, grp, os, shutil, subprocess, sys, tempfile, time

app = sys.argv[1]
span = float(sys.argv[2]) if len(sys.argv) > 2 else 60.0
home = tempfile.mkdtemp(prefix="vt-idle-home-")
state = tempfile.mkdtemp(prefix="vt-idle-state-")
display = ":%d" % (200 + os.getpid() % 100)
xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1024x768x24"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
time.sleep(1)
environment = {"DISPLAY": display, "VANTLE_TEST_HOME": home, "PATH": "/usr/bin:/bin", "VANTLE_TEST_STATE_ROOT": state,
               "VANTLE_TEST_GROUP": grp.getgrgid(os.getegid()).gr_name}
process = subprocess.Popen([app], env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def sample():
    switches, threads = 0, set()
    for task in glob.glob("/proc/%d/task/*" % process.pid):
        try:
            with open(task + "/status") as status:
                switches += sum(int(line.split()[1]) for line in status if "ctxt_switches" in line)
            threads.add(int(task.rsplit("/", 1)[1]))
        except OSError:
            pass
    return switches, threads


try:
    time.sleep(5)
    first, threads = sample()
    seen = set(threads)
    start = time.time()
    while time.time() - start < span:
        time.sleep(0.1)
        seen |= sample()[1]
    last, end = sample()
    elapsed = time.time() - start
    print("wake-ups per second: %.2f over %.0f s; threads at start %d, at end %d, started meanwhile %d"
          % ((last - first) / elapsed, elapsed, len(threads), len(end), len(seen - threads)))
finally:
    process.terminate()
    process.wait()
    xvfb.terminate()
    shutil.rmtree(home, ignore_errors=True)
    shutil.rmtree(state, ignore_errors=True)

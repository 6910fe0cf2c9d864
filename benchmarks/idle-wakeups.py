#!/usr/bin/env python3
# Idle wake-ups of the running app: starts the built app's GUI run under a private Xvfb with a
# temporary home and state root, lets it settle for 5 s, then counts the context switches
# (voluntary and involuntary, from /proc/<pid>/task/<tid>/status) of all its threads over the
# span (60 s unless given). The threads are read every 0.1 s: a thread counts from its first
# reading (from zero when it started meanwhile) to its last, so a thread that ends during the
# span keeps what it did before its last reading. Every switch is a wake-up of that thread.
# Prints the rate, the threads at start, at end and started meanwhile, then each thread's share,
# most first: the main thread, each other thread alive at the start (by name and id), and the
# threads started meanwhile together.
#   benchmarks/idle-wakeups.py <build>/Vantle.app/Contents/MacOS/Vantle [seconds]
import collections, glob, grp, os, shutil, subprocess, sys, tempfile, time

app = sys.argv[1]
span = float(sys.argv[2]) if len(sys.argv) > 2 else 60.0
home = tempfile.mkdtemp(prefix="vt-idle-home-")
state = tempfile.mkdtemp(prefix="vt-idle-state-")
# Xvfb picks a free display itself and writes its number to the pipe once it is ready, so runs
# side by side never share one.
reader, writer = os.pipe()
xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(writer), "-screen", "0", "1024x768x24"], pass_fds=(writer,),
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
os.close(writer)
with os.fdopen(reader) as ready:
    number = ready.readline().strip()
if not number:
    xvfb.wait()
    sys.exit("Xvfb did not start")
display = ":" + number
environment = {"DISPLAY": display, "VANTLE_TEST_HOME": home, "PATH": "/usr/bin:/bin", "VANTLE_TEST_STATE_ROOT": state,
               "VANTLE_TEST_GROUP": grp.getgrgid(os.getegid()).gr_name}
process = subprocess.Popen([app], env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def sample():
    readings = {}
    for task in glob.glob("/proc/%d/task/*" % process.pid):
        try:
            with open(task + "/status") as status:
                lines = status.read().splitlines()
        except OSError:
            continue
        name = next((line.split(None, 1)[1] for line in lines if line.startswith("Name:")), "?")
        switches = sum(int(line.split()[1]) for line in lines if "ctxt_switches" in line)
        readings[int(task.rsplit("/", 1)[1])] = (name, switches)
    return readings


try:
    time.sleep(5)
    start_readings = sample()
    first = {tid: switches for tid, (_, switches) in start_readings.items()}
    last = dict(start_readings)
    start = time.time()
    while time.time() - start < span:
        time.sleep(0.1)
        last.update(sample())
    end_readings = sample()
    last.update(end_readings)
    elapsed = time.time() - start
    shares = collections.Counter()
    for tid, (name, switches) in last.items():
        if tid == process.pid:
            label = "main thread"
        elif tid in first:
            label = "%s (%d)" % (name, tid)
        else:
            label = "started meanwhile"
        shares[label] += switches - first.get(tid, 0)
    total = sum(shares.values())
    print("wake-ups per second: %.2f over %.0f s; threads at start %d, at end %d, started meanwhile %d"
          % (total / elapsed, elapsed, len(start_readings), len(end_readings), len(set(last) - set(first))))
    for label, switches in shares.most_common():
        if switches:
            print("  %-24s %.2f/s" % (label, switches / elapsed))
finally:
    process.terminate()
    process.wait()
    xvfb.terminate()
    xvfb.wait()
    shutil.rmtree(home, ignore_errors=True)
    shutil.rmtree(state, ignore_errors=True)

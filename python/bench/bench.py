"""Speed of the Python package, run by hand (not a test):

  PYTHONPATH=build/python:build/python/tests /usr/bin/python3 python/bench/bench.py build/libdravelon.so

1. the cost of dravelon.assess against Dravelon called straight through
   ctypes on the same frame, with and without reading the parts worked out
   when first asked for, and of the binding layer alone (a call without
   circles against the library's call with x2 < 0);
2. assess on 1 to N threads of one process, the GIL released, and the C
   call through ctypes on as many;
3. sweeps on a LocalCluster of 1, 2, 4, ... worker processes of one thread;
4. one chunk of a sweep judged in this process and on a LocalCluster
   worker, whose nanny starts it with dask's malloc settings.
Ratios come from the fastest of several repetitions, all in one run."""

import argparse
import ctypes
import os
import shutil
import tempfile
import threading
import time
import timeit

import numpy as np

import dravelon
import dravelon_synthetic
from dravelon import _sweep

EYES = [(400, 480, 40), (880, 470, 38)]
BLURS = (0.0, 0.8, 1.5, 2.5, 4.0, 6.0, 0.0, 3.0)


def drawn_frame(blur, seed):
    """A frame with the project's synthetic eyes (the tests' helper module)."""
    return dravelon_synthetic.make_eye_frame(EYES, blur_sigma=blur, seed=seed)


def fastest(function, number, repeat=7):
    return min(timeit.repeat(function, number=number, repeat=repeat)) / number


def c_call(library, circles):
    """Dravelon through ctypes (which releases the GIL) with windows of its
    own: a function of the frame."""
    windows = [np.zeros(dravelon.WINDOW_SHAPE, np.uint8) for _ in range(2)]
    pointers = [ctypes.c_void_p(w.ctypes.data) for w in windows]
    flat = [v for c in circles for v in c] if circles else [0, 0, 0, -1, 0, 0]
    array = (ctypes.c_int32 * 6)(*flat)

    def call(frame, windows=windows):  # the windows live as long as the call
        return library.Dravelon(frame.ctypes.data, ctypes.addressof(array),
                                ctypes.addressof(pointers[0]), ctypes.addressof(pointers[1]))
    return call


def call_overhead(library):
    print("1. assess against the C call (microseconds a call)")
    for label, blur, circles in (("two eyes, none in focus", 6.0, EYES), ("two eyes, both in focus", 0.0, EYES),
                                 ("no eye (x2 < 0)", 0.0, [])):
        frame = drawn_frame(blur, 1)
        call = c_call(library, circles)
        c_call_of_frame = lambda: call(frame)
        assert c_call_of_frame() == dravelon.assess(frame, circles).in_focus
        python_call = lambda: dravelon.assess(frame, circles)
        c_time, python_time = fastest(c_call_of_frame, 200), fastest(python_call, 200)
        print(f"   {label:28s} C {c_time * 1e6:7.1f}  assess {python_time * 1e6:7.1f}  "
              f"overhead {(python_time - c_time) * 1e6:6.1f} ({python_time / c_time:.2f} x)")
        if circles:
            read_all = lambda: every_part(dravelon.assess(frame, circles))
            all_time = fastest(read_all, 200)
            print(f"   {'  every part read':28s} C {c_time * 1e6:7.1f}  assess {all_time * 1e6:7.1f}  "
                  f"overhead {(all_time - c_time) * 1e6:6.1f} ({all_time / c_time:.2f} x)")


def every_part(result):
    return [eye.second_opinion for eye in result.eyes], result.darkest_pixel


def thread_scaling(library, most):
    frames = [drawn_frame(b, s) for s, b in enumerate((0.0, 1.0, 3.0, 6.0))]
    calls = 960
    print("2. assess and the C call on threads of one process (frames a second, speed-up over one thread)")

    def run(threads, make_call):
        def work(k):
            call = make_call()
            for i in range(k, calls, threads):
                call(frames[i % len(frames)])
        pool = [threading.Thread(target=work, args=(k,)) for k in range(threads)]
        start = time.perf_counter()
        for t in pool:
            t.start()
        for t in pool:
            t.join()
        return time.perf_counter() - start

    counts = [1 << k for k in range(most.bit_length()) if 1 << k <= most]
    for label, make_call in (("assess", lambda: lambda frame: dravelon.assess(frame, EYES)),
                             ("C call", lambda: c_call(library, EYES))):
        run(1, make_call)
        seconds = {threads: min(run(threads, make_call) for _ in range(3)) for threads in counts}
        for threads, best in seconds.items():
            print(f"   {label:6s} {threads:2d} threads {calls / best:8.0f} frames/s  {seconds[1] / best:5.2f} x")


def cluster_scaling(most, frames):
    from distributed import Client, LocalCluster
    folder = tempfile.mkdtemp(prefix="dravelon-bench-")
    try:
        # A few distinct files, listed over and over: the page cache holds them.
        csv = write_files(folder, "raw", frames)
        local = dravelon.sweep(None, csv, progress=False)
        print(f"3. sweeps of {frames} frames on a LocalCluster (frames a second, speed-up over one worker)")
        one = None
        workers = 1
        while workers <= most:
            with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                              dashboard_address=None, silence_logs=50) as cluster, Client(cluster) as client:
                dravelon.sweep(None, csv, client=client, chunk=256, progress=False)  # warm the workers
                seconds = []
                for _ in range(2):
                    start = time.perf_counter()
                    table = dravelon.sweep(None, csv, client=client, chunk=256, progress=False)
                    seconds.append(time.perf_counter() - start)
                assert table.equals(local)
            best = min(seconds)
            one = one or best
            print(f"   {workers:2d} workers {frames / best:8.0f} frames/s  {one / best:5.2f} x "
                  f"({one / best / workers:.2f} of {workers})")
            workers *= 2
    finally:
        shutil.rmtree(folder)


def write_files(folder, extension, frames):
    """A circle CSV naming a few distinct frame files over and over (the
    page cache holds them): raw files, or PGM images OpenCV decodes."""
    names = []
    for i, blur in enumerate(BLURS):
        name = f"f_{i}.{extension}"
        with open(os.path.join(folder, name), "wb") as file:
            header = b"" if extension == "raw" else b"P5\n1280 960\n255\n"
            file.write(header + drawn_frame(blur, i).tobytes())
        names.append(name)
    csv = os.path.join(folder, f"circles_{extension}.csv")
    with open(csv, "w") as file:
        file.write("file,x1,y1,r1,x2,y2,r2\n")
        for i in range(frames):
            file.write(f"{names[i % len(names)]},400,480,40,880,470,38\n")
    return csv


def chunk_milliseconds(chunk):
    """Milliseconds a frame for the chunk judged where this runs."""
    return fastest(lambda: _sweep.judge_chunk(chunk), 1, repeat=3) / len(chunk.tasks) * 1e3


def worker_against_process(frames):
    from distributed import Client, LocalCluster
    folder = tempfile.mkdtemp(prefix="dravelon-bench-")
    try:
        video = os.path.join(folder, "clip.avi")
        drawn = [drawn_frame(blur, i) for i, blur in enumerate(BLURS)]
        dravelon_synthetic.write_video(video, [drawn[i % len(drawn)] for i in range(frames)], 25.0)
        sources = {"raw files": (None, write_files(folder, "raw", frames)),
                   "PGM files": (None, write_files(folder, "pgm", frames)),
                   "MJPG video": (video, {video: EYES})}
        print(f"4. a chunk of {frames} frames judged here and on a LocalCluster worker "
              "(ms a frame, worker over here)")
        with LocalCluster(n_workers=1, threads_per_worker=1, processes=True, dashboard_address=None,
                          silence_logs=50) as cluster, Client(cluster) as client:
            for label, (source, circles) in sources.items():
                chunk = _sweep._plan(source, circles, frames).chunks[0]
                here = chunk_milliseconds(chunk)
                there = client.submit(chunk_milliseconds, chunk, pure=False).result()
                print(f"   {label:12s} here {here:6.2f}  worker {there:6.2f}  ({there / here:.2f} x)")
    finally:
        shutil.rmtree(folder)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("library", help="libdravelon.so of the same build")
    parser.add_argument("--frames", type=int, default=20000, help="frames of the sweeps in 3.")
    parser.add_argument("--most", type=int, default=os.cpu_count(), help="most threads and workers")
    parser.add_argument("--chunk", type=int, default=256, help="frames of the chunk in 4.")
    arguments = parser.parse_args()
    library = ctypes.CDLL(arguments.library)
    library.Dravelon.argtypes = [ctypes.c_void_p] * 4
    call_overhead(library)
    thread_scaling(library, arguments.most)
    cluster_scaling(arguments.most, arguments.frames)
    worker_against_process(arguments.chunk)


if __name__ == "__main__":
    main()

"""dravelon watch, run as a user runs it: on a synthetic focus-sweep video,
a folder filled while it watches, raw frames on standard input and an MJPEG
stream, with its page opened in headless Chromium."""
import http.client
import json
import os
import re
import signal
import socket
import subprocess
import time
import urllib.parse

import pytest

COMMAND = os.environ["DRAVELON_COMMAND"]
CLIP = os.environ["WATCH_CLIP"]
BUILD = os.environ["WATCH_OUT"]


@pytest.fixture(scope="module")
def clip(tmp_path_factory):
    path = tmp_path_factory.mktemp("clip") / "sweep.avi"
    subprocess.run([CLIP, str(path)], check=True)
    return path


@pytest.fixture(scope="module")
def slow_clip(tmp_path_factory):
    """The same sweep at 4 frames a second: 12 s played, time for a browser to start."""
    path = tmp_path_factory.mktemp("slow") / "sweep.avi"
    subprocess.run([CLIP, str(path), "48", "4"], check=True)
    return path


def sweep_frames(source, tmp_path):
    """The sweep's JSON Lines rows of each frame, in frame order."""
    results = tmp_path / "sweep.jsonl"
    subprocess.run([COMMAND, "sweep", str(source), "--results", str(results)], check=True,
                   stdout=subprocess.DEVNULL)
    frames = {}
    for line in results.read_text().splitlines():
        row = json.loads(line)
        frames.setdefault(row["index"], []).append(row)
    return [frames[index] for index in sorted(frames)]


def watch_frames(path):
    """Each --results line's rows, once its times are checked."""
    frames = []
    for line in path.read_text().splitlines():
        frame = json.loads(line)
        assert frame["latency_seconds"] >= 0
        assert frame["captured_unix_seconds"] > 1e9
        assert all(row["index"] == frame["index"] for row in frame["rows"])
        frames.append(frame["rows"])
    return frames


def eyes(rows):
    return [row for row in rows if row["eye"] is not None]


def opinions_of_eye(frames, n):
    """(second opinion, index) of eye n in the frames with both eyes."""
    return [(eyes(rows)[n - 1]["second_opinion"], i) for i, rows in enumerate(frames) if len(eyes(rows)) == 2]


class Watch:
    """A running watch; its URL read from standard error."""

    def __init__(self, args, stdin=None, cwd=None):
        self.process = subprocess.Popen([COMMAND, "watch", *args], stdin=stdin, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, cwd=cwd)
        line = ""
        while "token=" not in line:
            line = self.process.stderr.readline().decode()
            assert line, "watch ended before printing its URL"
        self.url = line.strip()
        parsed = urllib.parse.urlparse(self.url)
        self.host, self.port = parsed.hostname, parsed.port
        self.token = urllib.parse.parse_qs(parsed.query)["token"][0]

    def request(self, path, host=None, method="GET"):
        connection = http.client.HTTPConnection(self.host, self.port, timeout=10)
        connection.putrequest(method, path, skip_host=True)
        connection.putheader("Host", f"{self.host}:{self.port}" if host is None else host)
        if method == "POST":
            connection.putheader("Content-Length", "0")
        connection.endheaders()
        reply = connection.getresponse()
        body = reply.read()
        connection.close()
        return reply.status, body

    def state(self):
        status, body = self.request(f"/state?token={self.token}")
        assert status == 200
        return json.loads(body)

    def finish(self, timeout=60, input=None):
        out, err = self.process.communicate(input=input, timeout=timeout)
        return self.process.returncode, out.decode(), err.decode()


def test_every_frame_agrees_with_sweep_frame_for_frame(clip, tmp_path):
    results = tmp_path / "live.jsonl"
    watch = Watch(["--every-frame", "--text", "--results", str(results), "--out", str(tmp_path / "best"),
                   str(clip)], cwd=clip.parent)
    code, out, _ = watch.finish()
    swept = sweep_frames(clip, tmp_path)
    live = watch_frames(results)
    assert len(live) == len(swept) == 48
    assert live == swept
    assert code == 0
    assert "48 frames judged, 0 dropped, 0 failed" in out
    # --text off a terminal: a plain line per eye and frame, as the rows say.
    lines = [line for line in out.splitlines() if line.startswith("frame ")]
    assert len(lines) == 2 * 48
    def shows(line, eye):
        verdict, measures = (f": {'in focus' if eye['in_focus'] else 'not in focus'} (",
                             f"), edge {eye['edge_sharpness']:.4f}, texture {eye['texture_energy']:.4f}")
        return verdict in line and measures in line
    for index, rows in enumerate(swept):
        pair = lines[2 * index: 2 * index + 2]
        judged = eyes(rows)
        assert [line.split(":")[0] for line in pair] == [f"frame {index}  eye {n}" for n in (1, 2)]
        if len(judged) == 2:
            assert all(shows(line, eye) for eye, line in zip(judged, pair))
        else:
            # A lone eye is one of the session's two; the other line has none.
            shown = [shows(line, eye) for eye in judged for line in pair]
            assert sum(shown) == len(judged)
            assert sum(line.endswith("no eye") for line in pair) == 2 - len(judged)
    # The best frames saved at the end are those of the highest second opinion.
    best = json.loads((tmp_path / "best" / "best.json").read_text())
    for eye in (0, 1):
        opinions = opinions_of_eye(swept, eye + 1)
        assert best[f"eye{eye + 1}_best"]["index"] == max(opinions)[1]
        assert (tmp_path / "best" / f"eye{eye + 1}_best_frame.png").stat().st_size > 0


# What the page shows, read in one go between two of its updates.
READ_PAGE = """
const text = (id) => document.getElementById(id).textContent;
const page = {index: text("frame-index"), state: document.body.dataset.state, eyes: []};
for (const n of [1, 2]) {
  const value = (key) => document.getElementById(`eye${n}-${key}`).dataset.value;
  page.eyes.push({verdict: text(`eye${n}-verdict`), rule: text(`eye${n}-rule`), edgeText: text(`eye${n}-edge`),
                  edge: value("edge"), texture: value("texture"), opinion: value("opinion"),
                  quality: Object.fromEntries(QUALITY.map(([key]) => [key, {value: value(key), text: text(`eye${n}-${key}`)}])),
                  qualityNote: text(`eye${n}-quality-note`)});
}
return page;
"""


def browser_on(url):
    from selenium import webdriver
    options = webdriver.ChromeOptions()
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1500,1000"):
        options.add_argument(argument)
    browser = webdriver.Chrome(options=options)
    browser.get(url)
    return browser


def assert_page_is_check(page, clip):
    index = int(page["index"])
    checked = json.loads(subprocess.run([COMMAND, "check", str(clip), "--frame", str(index), "--json"],
                                        stdout=subprocess.PIPE, text=True).stdout)
    assert len(checked["eyes"]) == 2, index
    for shown, eye in zip(page["eyes"], checked["eyes"]):
        assert shown["verdict"] == ("in focus" if eye["in_focus"] else "not in focus")
        assert shown["rule"] == eye["rule_text"]
        assert float(shown["edge"]) == eye["edge_sharpness"]
        assert float(shown["texture"]) == eye["texture_energy"]
        assert float(shown["opinion"]) == eye["second_opinion"]
        assert shown["edgeText"] == f"{eye['edge_sharpness']:.4f}"
        components = eye["quality"]["components"]
        for name in ("usable_iris_area", "pupil_dilation", "sharpness"):
            component, figure = components[name], shown["quality"][name]
            if component["value"] is None:
                assert figure == {"value": "", "text": "not measured"}, name
                assert component["not_measured"] in shown["qualityNote"], name
            else:
                assert float(figure["value"]) == component["value"], name
                assert figure["text"].split()[0] == f"{component['value']:.2f}", name


def test_the_page_shows_what_check_says_while_a_video_plays(slow_clip):
    from selenium.webdriver.support.ui import WebDriverWait

    clip = slow_clip
    watch = Watch(["--keep-serving", str(clip)], cwd=clip.parent)
    browser = browser_on(watch.url)
    try:
        # Mid-sweep, in the frames with both eyes, while it is running.
        WebDriverWait(browser, 30, poll_frequency=0.05).until(
            lambda b: (lambda p: p["state"] == "running" and p["index"].isdigit() and 8 <= int(p["index"]) <= 30)(
                b.execute_script(READ_PAGE)))
        assert_page_is_check(browser.execute_script(READ_PAGE), clip)
    finally:
        browser.quit()
        watch.process.send_signal(signal.SIGTERM)
    assert watch.finish()[0] == 143


def test_the_page_shows_what_check_says_and_holds_the_peak(clip, tmp_path):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    best = tmp_path / "best"
    watch = Watch(["--every-frame", "--keep-serving", "--out", str(best), str(clip)], cwd=clip.parent)
    browser = browser_on(watch.url)
    try:
        WebDriverWait(browser, 30).until(
            lambda b: b.find_element(By.TAG_NAME, "body").get_attribute("data-state") == "ended"
            and b.find_element(By.ID, "frame-index").text == "47"
            and b.find_element(By.ID, "latency").text != "–")
        time.sleep(0.5)
        text = lambda element: browser.find_element(By.ID, element).text
        assert_page_is_check(browser.execute_script(READ_PAGE), clip)
        # The peak-hold mark sits at the series' sharpest frame, by the second opinion.
        swept = sweep_frames(clip, tmp_path)
        for n in (1, 2):
            opinions = opinions_of_eye(swept, n)
            assert int(text(f"eye{n}-peak-frame")) == max(opinions)[1]
            assert float(text(f"eye{n}-peak-value")) == pytest.approx(max(opinions)[0], abs=5e-5)
            mark = browser.find_element(By.ID, f"eye{n}-peak")
            bar = mark.find_element(By.XPATH, "..")
            assert mark.is_displayed()
            # Scaled to the session's best: the mark at four fifths of the meter.
            share = (mark.location["x"] + 1 - bar.location["x"]) / bar.size["width"]
            assert share == pytest.approx(0.8, abs=0.02)
        assert text("state") == "ended"
        assert text("dropped") == "0"
        browser.save_screenshot(os.path.join(BUILD, "watch_page.png"))
        # The button saves the best frames into --out, under the command's names.
        browser.find_element(By.ID, "save").click()
        WebDriverWait(browser, 10).until(lambda b: b.find_element(By.ID, "saved").text.startswith("saved"))
        assert text("saved") == "saved 9 files"
        assert sorted(p.name for p in best.iterdir()) == sorted(
            [f"eye{n}_best{kind}_{what}.png" for n in (1, 2) for kind in ("", "_in_focus") for what in ("frame", "window")]
            + ["best.json"])
        assert json.loads((best / "best.json").read_text())["eye1_best"]["index"] == int(text("eye1-peak-frame"))
    finally:
        browser.quit()
        watch.process.send_signal(signal.SIGTERM)
    code, out, _ = watch.finish()
    assert code == 143
    assert "48 frames judged" in out


def test_requests_without_the_token_or_for_another_host_are_refused(clip):
    watch = Watch(["--keep-serving", str(clip)], cwd=clip.parent)
    try:
        token = watch.token
        ours = f"127.0.0.1:{watch.port}"
        cases = [
            ("/", ours, 403),
            ("/state", ours, 403),
            (f"/state?token={token[:-1]}x", ours, 403),
            (f"/state?token={token}", f"evil.example:{watch.port}", 403),
            (f"/state?token={token}", "127.0.0.1:1", 403),
            (f"/state?token={token}", "", 403),
            (f"/?token={token}", ours, 200),
            (f"/state?token={token}", f"localhost:{watch.port}", 200),
            (f"/../../etc/passwd?token={token}", ours, 404),
        ]
        for path, host, status in cases:
            got, body = watch.request(path, host=host)
            assert got == status, (path, host)
            if status == 403:
                assert body == b"", (path, host)
        # Saving without --out says so and writes nothing.
        got, body = watch.request(f"/save?token={token}", method="POST")
        assert got == 500 and b"--out" in body
        assert watch.request("/save", method="POST")[0] == 403
    finally:
        watch.process.send_signal(signal.SIGINT)
    code, out, _ = watch.finish()
    assert code == 130 and "frames judged" in out


def test_another_listen_address_is_said_and_only_its_own_name_is_taken(clip):
    process = subprocess.Popen([COMMAND, "watch", "--keep-serving", "--listen", "127.0.0.2", str(clip)],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=clip.parent)
    warning = process.stderr.readline().decode()
    assert "listening on 127.0.0.2" in warning and "not only this machine" in warning
    line = process.stderr.readline().decode()
    while "token=" not in line:
        line = process.stderr.readline().decode()
    assert "http://127.0.0.2:" in line
    watch = Watch.__new__(Watch)
    watch.process = process
    parsed = urllib.parse.urlparse(line.strip())
    watch.host, watch.port = parsed.hostname, parsed.port
    token = urllib.parse.parse_qs(parsed.query)["token"][0]
    try:
        assert watch.request(f"/state?token={token}")[0] == 200
        assert watch.request(f"/state?token={token}", host=f"127.0.0.1:{watch.port}")[0] == 403
        assert watch.request(f"/state?token={token}", host=f"localhost:{watch.port}")[0] == 403
    finally:
        process.send_signal(signal.SIGTERM)
    assert watch.finish()[0] == 143


def frames_of(clip, tmp_path):
    """The clip's frames as gray PNGs, decoded by ffmpeg."""
    folder = tmp_path / "decoded"
    folder.mkdir()
    subprocess.run(["ffmpeg", "-loglevel", "error", "-i", str(clip), "-pix_fmt", "gray", str(folder / "f%03d.png")],
                   check=True)
    return sorted(folder.iterdir())


def measures(frames):
    """What a frame's eyes are judged to be, whatever the frame is named."""
    return [[(e["x"], e["y"], e["r"], e["in_focus"], e["edge_sharpness"], e["texture_energy"], e["second_opinion"])
             for e in eyes(rows)] for rows in frames]


def test_a_folder_is_judged_image_by_image_as_they_arrive(clip, tmp_path):
    frames = frames_of(clip, tmp_path)[:12]
    folder = tmp_path / "camera"
    folder.mkdir()
    results = tmp_path / "live.jsonl"
    watch = Watch(["--results", str(results), str(folder)])
    names = []
    try:
        for i, frame in enumerate(frames):
            # Every image kind check reads is a frame here too: some come as colour PPM.
            extension = ".ppm" if i % 4 == 2 else ".png"
            if extension == ".ppm":
                converted = tmp_path / f"shot{i:03d}.ppm"
                subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-i", str(frame), "-pix_fmt", "rgb24",
                                str(converted)], check=True)
                frame = converted
            names.append(f"shot{i:03d}{extension}")
            data = frame.read_bytes()
            target = folder / names[-1]
            if i % 2:
                # Written in place: judged when closed, not while half written.
                with open(target, "wb") as out:
                    out.write(data[: len(data) // 2])
                    out.flush()
                    time.sleep(0.05)
                    out.write(data[len(data) // 2:])
            else:
                # Written elsewhere and moved in whole.
                temporary = folder / f".shot{i:03d}.part"
                temporary.write_bytes(data)
                os.rename(temporary, target)
            (folder / f"notes{i}.txt").write_text("not a frame")
        deadline = time.time() + 30
        while watch.state()["judged"] < len(frames) and time.time() < deadline:
            time.sleep(0.1)
    finally:
        watch.process.send_signal(signal.SIGTERM)
    code, out, _ = watch.finish()
    assert code == 143
    live = watch_frames(results)
    assert [rows[0]["frame"] for rows in live] == [str(folder / name) for name in names]
    assert all(row["error"] is None for rows in live for row in rows)
    assert measures(live) == measures(sweep_frames(folder, tmp_path))


def test_raw_frames_on_standard_input(clip, tmp_path):
    raw = subprocess.run(["ffmpeg", "-loglevel", "error", "-i", str(clip), "-f", "rawvideo", "-pix_fmt", "gray",
                          "-"], check=True, stdout=subprocess.PIPE).stdout
    assert len(raw) == 48 * 1280 * 960
    results = tmp_path / "live.jsonl"
    watch = Watch(["--results", str(results), "-"], stdin=subprocess.PIPE)
    # Ten whole frames and half of one: the half is no frame.
    code, out, _ = watch.finish(input=raw[14 * 1228800: 24 * 1228800 + 614400])
    live = watch_frames(results)
    assert code == 0
    assert "10 frames judged, 0 dropped" in out
    assert [rows[0]["frame"] for rows in live] == [f"stdin#{i}" for i in range(10)]
    folder = tmp_path / "ten"
    folder.mkdir()
    for frame in frames_of(clip, tmp_path)[14:24]:
        frame.rename(folder / frame.name)
    assert measures(live) == measures(sweep_frames(folder, tmp_path))


def test_raw_frames_of_another_size_take_fit(tmp_path):
    # 640 x 480 of flat gray: no pupil, judged and found to have no eye.
    watch = Watch(["--raw", "640x480", "--fit", "pad", "-"], stdin=subprocess.PIPE)
    code, out, _ = watch.finish(input=b"\x80" * (640 * 480 * 3))
    assert code == 1 and "3 frames judged" in out


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_an_mjpeg_stream_is_judged_until_it_ends(clip, tmp_path):
    url = f"http://127.0.0.1:{free_port()}"
    # It serves one client, so no probe: it is given a moment to listen.
    server = subprocess.Popen(["ffmpeg", "-loglevel", "error", "-re", "-i", str(clip), "-f", "mpjpeg", "-q:v", "2",
                               "-listen", "1", url])
    try:
        time.sleep(1.0)
        results = tmp_path / "live.jsonl"
        watch = Watch(["--results", str(results), url])
        code, out, _ = watch.finish()
    finally:
        server.kill()
        server.wait()
    live = watch_frames(results)
    assert code == 0
    assert re.search(r"stream http://127.0.0.1:\d+: \d+ frames judged", out)
    assert len(live) >= 30
    two_eyes = [eyes(rows) for rows in live if len(eyes(rows)) == 2]
    assert len(two_eyes) >= 30
    # The stream's sharpest frame is the clip's, give or take its neighbours.
    assert max(judged[0]["second_opinion"] for judged in two_eyes) > 3


@pytest.mark.parametrize("args, message", [
    (["--results", "live.csv", "x.avi"], "must end in .jsonl"),
    (["--raw", "12", "-"], "WIDTHxHEIGHT"),
    (["--raw", "640x480", "x.avi"], "--raw is for frames on standard input"),
    (["missing.avi"], "missing.avi"),
    (["http://127.0.0.1:1/none"], "cannot be opened"),
    (["/dev/video99"], "camera /dev/video99: cannot be opened"),
    (["--out", ".", "."], "--out .: it is the folder this run watches"),
    (["--out", "../" + "{tmp}", "."], "it is the folder this run watches"),
])
def test_bad_input_is_refused_before_serving(args, message, tmp_path):
    args = [arg.replace("{tmp}", tmp_path.name) for arg in args]
    run = subprocess.run([COMMAND, "watch", *args], cwd=tmp_path, capture_output=True, text=True, timeout=60)
    assert run.returncode == 2
    assert message in run.stderr
    assert "token=" not in run.stderr

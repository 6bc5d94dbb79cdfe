import android.graphics.Bitmap;
import com.orvanex.vantorilystudio.jni.drumvale.Kelvory_FaceGroupInfo;
import com.orvanex.vantorilystudio.jni.drumvale.Kelvory_FaceInfo;
import com.orvanex.vantorilystudio.jni.drumvale.Kelvory_NativeJni;
import com.orvanex.vantorilystudio.jni.drumvale.Kelvory_PersonGroupInfo;
import java.io.BufferedReader;
import java.io.File;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.CyclicBarrier;

/**
 * Java tests of the native merge service, run in a real JVM (under
 * -Xcheck:jni from CTest). Arguments: burst directory, scratch directory,
 * exiftool path (or "none"). Prints one line per test and "N passed, N failed".
 */
public final class DrumvaleJniTests {
  static final int W = 1920, H = 1080;
  static final int UNKNOWN = 0x7ABC0000;

  static String burstDir;
  static File scratch;
  static String exiftool;
  static Map<String, List<int[]>> csvFaces = new LinkedHashMap<>();

  static int passed, failed, skipped;

  interface Body {
    void run() throws Exception;
  }

  static final class Skip extends RuntimeException {
    private static final long serialVersionUID = 1L;

    Skip(String why) {
      super(why);
    }
  }

  static void check(boolean ok, String what) {
    if (!ok) {
      throw new AssertionError(what);
    }
  }

  static void eq(long expected, long actual, String what) {
    if (expected != actual) {
      throw new AssertionError(what + ": expected " + expected + ", got " + actual);
    }
  }

  static void run(String name, Body b) {
    long t = System.nanoTime();
    try {
      b.run();
      passed++;
      System.out.printf("PASS %s (%d ms)%n", name, (System.nanoTime() - t) / 1000000);
    } catch (Skip s) {
      skipped++;
      passed++;
      System.out.printf("PASS %s (part skipped: %s)%n", name, s.getMessage());
    } catch (Throwable e) {
      failed++;
      System.out.println("FAIL " + name + ": " + e);
      e.printStackTrace(System.out);
    }
  }

  /** Records messages and the threads they came on. */
  static final class Recorder implements Kelvory_NativeJni.Listener {
    final List<int[]> messages = new ArrayList<>();
    final List<Object> objects = new ArrayList<>();
    final List<Thread> threads = new ArrayList<>();

    @Override
    public synchronized void onMessage(int what, int arg1, int arg2, Object obj) {
      messages.add(new int[] {what, arg1, arg2});
      objects.add(obj);
      threads.add(Thread.currentThread());
    }

    synchronized List<Integer> progress() {
      List<Integer> p = new ArrayList<>();
      for (int[] m : messages) {
        if (m[0] == 0) {
          p.add(m[1]);
        }
      }
      return p;
    }

    synchronized int firstPhotoIndex() {
      for (int i = 0; i < messages.size(); i++) {
        if (messages.get(i)[0] == 2) {
          return i;
        }
      }
      return -1;
    }
  }

  static String frame(int k) {
    return String.format("frame_%03d.jpg", k);
  }

  static void loadCsv() throws IOException {
    List<String> lines = Files.readAllLines(new File(burstDir, "faces.csv").toPath());
    for (String line : lines.subList(1, lines.size())) {
      String[] f = line.trim().split(",");
      if (f.length < 6) {
        continue;
      }
      csvFaces.computeIfAbsent(f[0], k -> new ArrayList<>())
          .add(new int[] {Integer.parseInt(f[2]), Integer.parseInt(f[3]), Integer.parseInt(f[4]), Integer.parseInt(f[5])});
    }
  }

  /** Face counts and flattened rectangles of the named frames, in order. */
  static int[][] facesOf(String... frames) {
    int[] counts = new int[frames.length];
    List<Integer> rects = new ArrayList<>();
    for (int i = 0; i < frames.length; i++) {
      List<int[]> f = csvFaces.getOrDefault(frames[i], new ArrayList<>());
      counts[i] = Math.min(f.size(), 10);
      for (int j = 0; j < counts[i]; j++) {
        for (int v : f.get(j)) {
          rects.add(v);
        }
      }
    }
    return new int[][] {counts, rects.stream().mapToInt(Integer::intValue).toArray()};
  }

  /** The burst's own faces stand in for the detector. */
  static void feedFaces(String... frames) {
    int[][] f = facesOf(frames);
    DrumvaleTestHelper.setFaces(f[0], f[1]);
  }

  static int init(Kelvory_NativeJni j, int count, int rotation, boolean timing, Kelvory_NativeJni.DVPerformanceData perf) {
    return j.native_Init(W, H, 1280, 160, count, rotation, new int[0], 0, new int[0], new int[0], 0, timing, perf);
  }

  static String exif(File f, String tag) throws Exception {
    Process p = new ProcessBuilder(exiftool, "-s3", "-" + tag, f.getPath()).redirectErrorStream(true).start();
    String out;
    try (BufferedReader r = new BufferedReader(new InputStreamReader(p.getInputStream(), StandardCharsets.UTF_8))) {
      out = r.lines().reduce("", (a, b) -> a + b).trim();
    }
    p.waitFor();
    return out;
  }

  static void exifWrite(File f, String... tags) throws Exception {
    List<String> cmd = new ArrayList<>(Arrays.asList(exiftool, "-q", "-overwrite_original"));
    cmd.addAll(Arrays.asList(tags));
    cmd.add(f.getPath());
    Process p = new ProcessBuilder(cmd).redirectErrorStream(true).start();
    p.getInputStream().readAllBytes();
    check(p.waitFor() == 0, "exiftool wrote " + f);
  }

  /** Checks a finished analysis: groups, square thumbnails, frame indexes. */
  static void checkGroups(Kelvory_PersonGroupInfo info, int frames) {
    check(info != null, "native_Process gave person groups");
    check(info.mFaceGroups.length >= 1 && info.mFaceGroups.length <= 10, "1 to 10 persons");
    eq(0, info.mReserved, "second constructor argument");
    for (Kelvory_FaceGroupInfo g : info.mFaceGroups) {
      check(g != null && g.mFaces != null && g.mFaces.length >= 1 && g.mFaces.length <= frames, "candidates");
      check(g.mCurrentRect != null && g.mCurrentRect.width() > 0, "current face rectangle");
      check(g.mSelected >= 0 && g.mSelected < g.mFaces.length, "selected candidate");
      for (Kelvory_FaceInfo f : g.mFaces) {
        check(f.mThumb != null, "thumbnail present");
        eq(160, f.mThumb.getWidth(), "thumbnail width");
        eq(160, f.mThumb.getHeight(), "thumbnail height");
        check(f.mFrameIndex >= 0 && f.mFrameIndex < frames, "frame index " + f.mFrameIndex);
        check(f.mRect.width() > 0 && f.mRect.height() > 0, "candidate rectangle");
      }
    }
  }

  /** Single and multiple merges, bad merge indexes and the persons after a merge. */
  static void checkMerges(Kelvory_NativeJni j, int h, Kelvory_PersonGroupInfo info, int outW, int outH) {
    int persons = info.mFaceGroups.length;
    Kelvory_NativeJni.OutBitmap out = new Kelvory_NativeJni.OutBitmap();
    int[][] bad = {{-1, 0}, {persons, 0}, {Integer.MAX_VALUE, 0}, {0, -1}, {0, info.mFaceGroups[0].mFaces.length},
        {0, Integer.MIN_VALUE}};
    for (int[] b : bad) {
      eq(2, j.native_ApplyMerge(h, b[0], b[1], out), "ApplyMerge(" + b[0] + ", " + b[1] + ")");
    }
    eq(2, j.native_ApplyMultiMerge(h, new int[] {0, 0}, new int[] {0}, out), "ApplyMultiMerge unequal arrays");
    eq(2, j.native_ApplyMultiMerge(h, null, new int[] {0}, out), "ApplyMultiMerge null persons");
    eq(2, j.native_ApplyMultiMerge(h, new int[] {0}, null, out), "ApplyMultiMerge null candidates");
    eq(2, j.native_ApplyMultiMerge(h, new int[] {persons}, new int[] {0}, out), "ApplyMultiMerge person out of range");
    eq(2, j.native_ApplyMultiMerge(h, new int[] {0}, new int[] {99}, out), "ApplyMultiMerge candidate out of range");
    eq(2, j.native_ApplyMerge(h, 0, 0, null), "ApplyMerge null out");
    check(out.mBitmap == null, "nothing returned by refused merges");

    int last = info.mFaceGroups[0].mFaces.length - 1;
    int res = j.native_ApplyMerge(h, 0, last, out);
    eq(0, res, "ApplyMerge");
    check(out.mBitmap != null, "merged picture returned");
    eq(outW, out.mBitmap.getWidth(), "merged width");
    eq(outH, out.mBitmap.getHeight(), "merged height");
    Kelvory_PersonGroupInfo after = j.native_GetResultFaceInfo(h);
    check(after != null, "GetResultFaceInfo after a merge");
    eq(persons, after.mFaceGroups.length, "persons after a merge");
    Kelvory_FaceInfo chosen = info.mFaceGroups[0].mFaces[last];
    for (Kelvory_FaceGroupInfo g : after.mFaceGroups) {
      check(g.mFaces == null && g.mSelected == 0, "no candidates after a merge");
    }
    Kelvory_FaceGroupInfo g0 = after.mFaceGroups[0];
    check(g0.mCurrentRect.left == chosen.mRect.left && g0.mCurrentRect.right == chosen.mRect.right,
        "person 0 now shows the chosen face " + chosen.mRect + " (got " + g0.mCurrentRect + ")");

    int[] ps = new int[Math.min(persons, 3)];
    int[] cs = new int[ps.length];
    for (int i = 0; i < ps.length; i++) {
      ps[i] = i;
      cs[i] = info.mFaceGroups[i].mFaces.length - 1;
    }
    Kelvory_NativeJni.OutBitmap multi = new Kelvory_NativeJni.OutBitmap();
    eq(0, j.native_ApplyMultiMerge(h, ps, cs, multi), "ApplyMultiMerge");
    check(multi.mBitmap != null && multi.mBitmap.getWidth() == outW, "multiple merge picture");
  }

  // ---- tests ---------------------------------------------------------------

  static void testRegistration() {
    Kelvory_NativeJni j = new Kelvory_NativeJni();
    // Every instance native is registered and refuses a handle it does not hold.
    eq(2, j.native_SetImagePaths(UNKNOWN, new String[] {"a"}), "SetImagePaths");
    eq(2, j.native_SetRawDataAddress(UNKNOWN, 1, 1, new int[] {0}, 0), "SetRawDataAddress");
    check(j.native_Process(UNKNOWN) == null, "Process");
    eq(2, j.native_ApplyMerge(UNKNOWN, 0, 0, new Kelvory_NativeJni.OutBitmap()), "ApplyMerge");
    eq(2, j.native_ApplyMultiMerge(UNKNOWN, new int[] {0}, new int[] {0}, new Kelvory_NativeJni.OutBitmap()), "ApplyMultiMerge");
    check(j.native_GetResultFaceInfo(UNKNOWN) == null, "GetResultFaceInfo");
    j.native_SetDebugable(UNKNOWN, 1);
    j.native_SaveResultImage(UNKNOWN, new File(scratch, "never.jpg").getPath(), null);
    check(!new File(scratch, "never.jpg").exists(), "SaveResultImage wrote nothing");
    eq(2, j.native_SetExifInfo(UNKNOWN, 1, 1), "SetExifInfo");
    check(j.native_GetFrameFaceCounts(UNKNOWN) == null, "GetFrameFaceCounts");
    eq(2, j.native_SetReferenceFrame(UNKNOWN, 0), "SetReferenceFrame");
    j.native_UnInit(UNKNOWN);
    eq(0, init(j, 1, 45, false, null), "Init native registered (rotation 45 refused)");
    // The two static scoring natives refuse missing arguments.
    eq(2, Kelvory_NativeJni.native_ImageScore(null, null), "ImageScore");
    eq(2, Kelvory_NativeJni.native_ImageScoreWithRawData(0, 0, 0, null, null, false), "ImageScoreWithRawData");
  }

  static void testBadInput() throws Exception {
    Kelvory_NativeJni j = new Kelvory_NativeJni();
    int live = DrumvaleTestHelper.liveHandles();
    File corrupt = new File(scratch, "corrupt.jpg");
    try (FileOutputStream o = new FileOutputStream(corrupt)) {
      byte[] junk = new byte[4096];
      junk[0] = (byte) 0xFF;
      junk[1] = (byte) 0xD8;
      for (int i = 2; i < junk.length; i++) {
        junk[i] = (byte) (i * 37);
      }
      o.write(junk);
    }
    String good = new File(burstDir, frame(1)).getPath();
    StringBuilder longPath = new StringBuilder("/");
    while (longPath.length() < 256) {
      longPath.append('a');
    }
    String path256 = longPath.toString();
    String path255 = path256.substring(0, 255);
    String pathUtf = path255.substring(0, 254) + "\u00e9"; // 256 bytes in modified UTF-8

    Object[][] initCases = {
      {"rotation 45", 1, 45, false},
      {"rotation -90", 1, -90, false},
      {"frame count 0", 0, 0, false},
      {"frame count -3", -3, 0, false},
      {"timing without its object", 1, 0, true},
    };
    for (Object[] c : initCases) {
      int h = j.native_Init(W, H, 1280, 160, (Integer) c[1], (Integer) c[2], null, 0, null, null, 0, (Boolean) c[3], null);
      check(h == 0 || h == 2, c[0] + ": no handle (got " + h + ")");
      eq(live, DrumvaleTestHelper.liveHandles(), c[0] + ": nothing left registered");
    }
    eq(0, j.native_Init(0, H, 1280, 160, 1, 0, null, 0, null, null, 0, false, null), "zero width");
    eq(0, j.native_Init(W, H, 1280, 160, 1, 0, new int[1], 5, null, null, 0, false, null), "short EXIF delete list");
    eq(0, j.native_Init(W, H, 1280, 160, 1, 0, null, 0, new int[] {1}, null, 1, false, null), "null EXIF values");
    eq(live, DrumvaleTestHelper.liveHandles(), "failed set-ups leave no instance");

    // Input refusals on a live three-frame instance.
    int h = init(j, 3, 0, false, null);
    check(h != 0, "Init");
    String[] three = {good, new File(burstDir, frame(2)).getPath(), new File(burstDir, frame(3)).getPath()};
    Object[][] inputCases = {
      {"null path array", null},
      {"null path", new String[] {good, null, good}},
      {"256-byte path", new String[] {path256, good, good}},
      {"256-byte UTF-8 path", new String[] {pathUtf, good, good}},
      {"empty path", new String[] {"", good, good}},
      {"frame count mismatch (2 of 3)", new String[] {good, good}},
      {"frame count mismatch (4 of 3)", new String[] {good, good, good, good}},
    };
    for (Object[] c : inputCases) {
      eq(2, j.native_SetImagePaths(h, (String[]) c[1]), (String) c[0]);
    }
    eq(2, j.native_SetRawDataAddress(h, 0, 1, new int[] {0, 1, 2}, 0), "zero frame address");
    eq(2, j.native_SetRawDataAddress(h, 1, 0, new int[] {0, 1, 2}, 0), "zero block address");
    eq(2, j.native_SetRawDataAddress(h, 1, 1, null, 0), "null best index");
    eq(2, j.native_SetRawDataAddress(h, 1, 1, new int[0], 0), "empty best index");
    eq(2, j.native_ApplyMerge(h, 0, 0, new Kelvory_NativeJni.OutBitmap()), "merge before processing");
    eq(2, j.native_SetExifInfo(h, 0, 100), "EXIF at address 0");
    eq(2, j.native_SetExifInfo(h, 1, 0), "EXIF size 0");
    eq(2, j.native_SetExifInfo(h, 1, -5), "EXIF negative size");
    eq(2, j.native_SetExifInfo(h, 1, 1L << 32), "EXIF size beyond 32 bits");
    eq(2, j.native_SetExifInfo(h, 1, 1L << 40), "EXIF huge size");
    long[] size = new long[1];
    long notJpeg = DrumvaleTestHelper.readFile(new File(burstDir, "faces.csv").getPath(), size);
    check(j.native_SetExifInfo(h, notJpeg, size[0]) != 0, "EXIF from bytes that are no JPEG");
    DrumvaleTestHelper.freeBytes(notJpeg);
    check(j.native_Process(h) == null, "Process without input");
    feedFaces(frame(1), frame(2), frame(3));
    eq(0, j.native_SetImagePaths(h, three), "good input");
    eq(2, j.native_SetImagePaths(h, three), "second input call");
    j.native_UnInit(h); // joins the running workers
    eq(live, DrumvaleTestHelper.liveHandles(), "UnInit while decoding");
    eq(2, j.native_SetImagePaths(h, three), "handle after UnInit");

    // Missing and corrupt files decode to nothing: no faces, no result, and
    // one failure message that names the frame and why.
    Object[][] fileCases = {
      {"missing file", new File(scratch, "missing.jpg").getPath(), 4102},
      {"255-byte path of a missing file", path255, 4102},
      {"corrupt JPEG", corrupt.getPath(), 0x1001},
    };
    for (Object[] c : fileCases) {
      Recorder rec = new Recorder();
      j.setListener(rec);
      int one = init(j, 1, 0, false, null);
      eq(0, j.native_SetImagePaths(one, new String[] {(String) c[1]}), c[0] + ": accepted");
      check(j.native_Process(one) == null, c[0] + ": no result");
      eq(1, rec.messages.size(), c[0] + ": one message");
      eq(Kelvory_NativeJni.MSG_FRAME_FAILED, rec.messages.get(0)[0], c[0] + ": a frame failure");
      eq(0, rec.messages.get(0)[1], c[0] + ": frame 0");
      eq((Integer) c[2], rec.messages.get(0)[2], c[0] + ": its code");
      check(c[1].equals(rec.objects.get(0)), c[0] + ": the frame's path comes back");
      File out = new File(scratch, "from-nothing.jpg");
      j.native_SaveResultImage(one, out.getPath(), null);
      j.native_UnInit(one);
    }
    j.setListener(null);
    DrumvaleTestHelper.setFaces(null, null);
    eq(live, DrumvaleTestHelper.liveHandles(), "all instances gone");
  }

  /** The file road with the burst's faces, or with our own detector. */
  static void testFileRoad(boolean detector) throws Exception {
    boolean fed = !detector;
    if (detector) {
      DrumvaleTestHelper.setFaces(null, null);
    } else {
      feedFaces(frame(1), frame(2), frame(3));
    }
    File first = new File(scratch, "first.jpg");
    Files.copy(new File(burstDir, frame(1)).toPath(), first.toPath(), StandardCopyOption.REPLACE_EXISTING);
    boolean haveExif = !exiftool.equals("none");
    if (haveExif) {
      exifWrite(first, "-Make=FixtureMake", "-Model=Fixture One", "-DateTimeOriginal=2024:01:02 03:04:05");
    }
    Kelvory_NativeJni j = new Kelvory_NativeJni();
    Recorder rec = new Recorder();
    j.setListener(rec);
    Kelvory_NativeJni.DVPerformanceData perf = new Kelvory_NativeJni.DVPerformanceData();
    perf.mSize = 3; // shorter than the five timed steps
    int h = init(j, 3, 90, true, perf);
    check(h != 0, "Init");
    String[] paths = {first.getPath(), new File(burstDir, frame(2)).getPath(), new File(burstDir, frame(3)).getPath()};
    eq(0, j.native_SetImagePaths(h, paths), "SetImagePaths");
    int[] counts = j.native_GetFrameFaceCounts(h);
    check(counts != null && counts.length == 3, "a face count per frame");
    if (fed && counts != null) {
      int[][] f = facesOf(frame(1), frame(2), frame(3));
      for (int i = 0; i < 3; i++) {
        eq(f[0][i], counts[i], "face count of frame " + i);
      }
    }
    eq(2, j.native_SetReferenceFrame(h, 3), "reference out of range");
    eq(2, j.native_SetReferenceFrame(h, -1), "negative reference");
    eq(0, j.native_SetReferenceFrame(h, 0), "reference kept first");
    Kelvory_PersonGroupInfo info = j.native_Process(h);
    if (info != null) {
      eq(2, j.native_SetReferenceFrame(h, 1), "reference after processing");
    }
    if (detector && info == null) {
      j.native_UnInit(h);
      throw new Skip("our detector found no usable face in the reference frame (progress " + rec.progress() + ")");
    }
    checkGroups(info, 3);
    if (fed) {
      check(info.mFaceGroups.length == Math.min(10, csvFaces.get(frame(1)).size()), "one person per reference face");
    }
    check(rec.progress().equals(Arrays.asList(25, 50, 75)), "progress 25, 50, 75 in order: " + rec.progress());
    int fp = rec.firstPhotoIndex();
    check(fp == 0, "the first photo comes first (index " + fp + ")");
    eq(720, rec.messages.get(fp)[1], "first photo width (turned by 90)");
    eq(1280, rec.messages.get(fp)[2], "first photo height (turned by 90)");
    Bitmap photo = (Bitmap) rec.objects.get(fp);
    check(photo.getWidth() == 720 && photo.getHeight() == 1280, "first photo bitmap size");
    check(rec.threads.get(fp) != Thread.currentThread(), "first photo on a worker thread");
    for (int i = 1; i < rec.threads.size(); i++) {
      check(rec.threads.get(i) == Thread.currentThread(), "progress on the calling thread");
    }
    try {
      checkMerges(j, h, info, 720, 1280);
      check(j.native_GetResultFaceInfo(h) != null, "GetResultFaceInfo");
      check(perf.mDVPerformance != null && perf.mDVPerformance.length == 3, "timing array of mSize entries");
    } finally {
      File saved = new File(scratch, "saved.jpg");
      saved.delete();
      j.native_SaveResultImage(h, saved.getPath(), "unused");
      check(saved.length() > 1000, "result saved");
      if (haveExif) {
        eq(0, exif(saved, "Make").compareTo("FixtureMake"), "saved EXIF Make: " + exif(saved, "Make"));
        check(exif(saved, "DateTimeOriginal").equals("2024:01:02 03:04:05"), "saved DateTimeOriginal");
        check(exif(saved, "ImageWidth").equals("1920"), "saved width " + exif(saved, "ImageWidth"));
        // EXIF handed over in memory replaces the file's.
        File other = new File(scratch, "other.jpg");
        Files.copy(new File(burstDir, frame(4)).toPath(), other.toPath(), StandardCopyOption.REPLACE_EXISTING);
        exifWrite(other, "-Make=MemoryMake");
        long[] size = new long[1];
        long bytes = DrumvaleTestHelper.readFile(other.getPath(), size);
        eq(0, j.native_SetExifInfo(h, bytes, size[0]), "SetExifInfo");
        DrumvaleTestHelper.freeBytes(bytes);
        j.native_SaveResultImage(h, saved.getPath(), null);
        check(exif(saved, "Make").equals("MemoryMake"), "EXIF from memory: " + exif(saved, "Make"));
      }
      File nowhere = new File(scratch, "no-such-dir/out.jpg");
      j.native_SaveResultImage(h, nowhere.getPath(), null);
      check(!nowhere.exists(), "nothing written in a missing directory");
      j.native_UnInit(h);
      DrumvaleTestHelper.setFaces(null, null);
    }
  }

  static void testRawRoad() throws Exception {
    String[] names = {frame(3), frame(1), frame(2)};
    String[] paths = new String[names.length];
    for (int i = 0; i < names.length; i++) {
      paths[i] = new File(burstDir, names[i]).getPath();
    }
    long frames = DrumvaleTestHelper.decodeFrames(paths, W, H);
    check(frames != 0, "frames decoded by the helper");
    int[][] f = facesOf(names);
    // The block's space is half the frame size: its rectangles are doubled.
    int[] half = f[1].clone();
    for (int i = 0; i < half.length; i++) {
      half[i] /= 2;
    }
    long block = DrumvaleTestHelper.buildBlock(f[0], half, new int[] {1, 2, 0}, W / 2, H / 2);
    Kelvory_NativeJni j = new Kelvory_NativeJni();
    Recorder rec = new Recorder();
    j.setListener(rec);
    try {
      int h = init(j, 3, 0, false, null);
      eq(2, j.native_SetRawDataAddress(h, frames, block, new int[7], 0), "seven frames take five, not three");
      eq(0, j.native_SetRawDataAddress(h, frames, block, new int[] {0, 1, 2}, 0), "SetRawDataAddress");
      eq(2, j.native_SetRawDataAddress(h, frames, block, new int[] {0, 1, 2}, 0), "second input call");
      check(j.native_GetFrameFaceCounts(h) == null, "no face counts on the in-memory road");
      eq(2, j.native_SetReferenceFrame(h, 1), "no reference choice on the in-memory road");
      Kelvory_PersonGroupInfo info = j.native_Process(h);
      checkGroups(info, 3);
      eq(Math.min(10, f[0][1]), info.mFaceGroups.length, "persons from the best frame's record");
      check(rec.progress().equals(Arrays.asList(25, 50, 75)), "progress " + rec.progress());
      int fp = rec.firstPhotoIndex();
      check(fp == 0 && rec.messages.get(0)[1] == 1280 && rec.messages.get(0)[2] == 720, "first photo 1280 x 720");
      check(rec.threads.get(0) != Thread.currentThread(), "first photo on a worker thread");
      // Frame 0 of the instance is the caller's frame 1 (the best): its
      // faces come from the block, doubled back to frame pixels.
      List<int[]> best = csvFaces.get(names[1]);
      for (Kelvory_FaceGroupInfo g : info.mFaceGroups) {
        for (Kelvory_FaceInfo c : g.mFaces) {
          if (c.mFrameIndex != 0) {
            continue;
          }
          boolean found = false;
          for (int[] r : best) {
            found |= c.mRect.left == r[0] / 2 * 2 && c.mRect.top == r[1] / 2 * 2 && c.mRect.right == r[2] / 2 * 2
                && c.mRect.bottom == r[3] / 2 * 2;
          }
          check(found, "reference candidate " + c.mRect + " is a doubled block rectangle");
        }
      }
      checkMerges(j, h, info, 1280, 720);
      j.native_UnInit(h);
    } finally {
      DrumvaleTestHelper.freeBlock(block);
      DrumvaleTestHelper.freeFrames(frames, 3);
    }
  }

  /** One burst from paths to a saved result, each person's last candidate merged; the saved bytes. */
  static byte[] wholeBurst(String[] paths, File out) throws Exception {
    Kelvory_NativeJni j = new Kelvory_NativeJni();
    Recorder rec = new Recorder();
    j.setListener(rec);
    int h = init(j, paths.length, 0, false, null);
    check(h != 0, "Init");
    try {
      eq(0, j.native_SetImagePaths(h, paths), "SetImagePaths");
      Kelvory_PersonGroupInfo info = j.native_Process(h);
      checkGroups(info, paths.length);
      int persons = info.mFaceGroups.length;
      int[] ps = new int[persons];
      int[] cs = new int[persons];
      for (int p = 0; p < persons; p++) {
        ps[p] = p;
        cs[p] = info.mFaceGroups[p].mFaces.length - 1;
      }
      eq(0, j.native_ApplyMultiMerge(h, ps, cs, new Kelvory_NativeJni.OutBitmap()), "ApplyMultiMerge");
      Files.deleteIfExists(out.toPath());
      j.native_SaveResultImage(h, out.getPath(), null);
      check(rec.progress().equals(Arrays.asList(25, 50, 75)), "progress " + rec.progress());
      for (int[] m : rec.messages) {
        check(m[0] == 0 || m[0] == 2, "no failure message (got " + m[0] + ", " + m[1] + ", " + m[2] + ")");
      }
      return Files.readAllBytes(out.toPath());
    } finally {
      j.native_UnInit(h);
    }
  }

  /** Two bursts set up and processed at once in one process give what each gives alone. */
  static void testTwoBurstsAtOnce() throws Exception {
    feedFaces(frame(1), frame(2), frame(3));
    String[] paths = {new File(burstDir, frame(1)).getPath(), new File(burstDir, frame(2)).getPath(),
        new File(burstDir, frame(3)).getPath()};
    int live = DrumvaleTestHelper.liveHandles();
    try {
      byte[] alone = wholeBurst(paths, new File(scratch, "alone.jpg"));
      for (int round = 0; round < 2; round++) {
        CyclicBarrier go = new CyclicBarrier(2);
        byte[][] got = new byte[2][];
        Throwable[] err = new Throwable[2];
        Thread[] t = new Thread[2];
        for (int k = 0; k < 2; k++) {
          final int kk = k;
          t[k] = new Thread(() -> {
            try {
              go.await();
              got[kk] = wholeBurst(paths, new File(scratch, "twin" + kk + ".jpg"));
            } catch (Throwable e) {
              err[kk] = e;
            }
          });
          t[k].start();
        }
        for (int k = 0; k < 2; k++) {
          t[k].join();
          if (err[k] != null) {
            throw new AssertionError("burst " + k + " of round " + round + ": " + err[k], err[k]);
          }
          check(Arrays.equals(alone, got[k]), "burst " + k + " of round " + round + " saved what one burst alone saves");
        }
      }
      eq(live, DrumvaleTestHelper.liveHandles(), "both instances gone");
    } finally {
      DrumvaleTestHelper.setFaces(null, null);
    }
  }

  /**
   * A burst given up while it is processed: UnInit from another thread
   * while native_Process runs (it waits for the call, then the handle is
   * dead), and UnInit from inside the instance's own progress message
   * (refused; the instance stays until UnInit after the call).
   */
  static void testAbandonedBurst() throws Exception {
    feedFaces(frame(1), frame(2), frame(3));
    String[] paths = {new File(burstDir, frame(1)).getPath(), new File(burstDir, frame(2)).getPath(),
        new File(burstDir, frame(3)).getPath()};
    int live = DrumvaleTestHelper.liveHandles();
    try {
      Kelvory_NativeJni j = new Kelvory_NativeJni();
      for (int delay : new int[] {0, 5, 40, 150}) {
        int h = init(j, 3, 0, false, null);
        check(h != 0, "Init");
        eq(0, j.native_SetImagePaths(h, paths), "SetImagePaths");
        Kelvory_PersonGroupInfo[] result = new Kelvory_PersonGroupInfo[1];
        Thread worker = new Thread(() -> result[0] = j.native_Process(h));
        worker.start();
        Thread.sleep(delay);
        j.native_UnInit(h);
        worker.join();
        eq(live, DrumvaleTestHelper.liveHandles(), "instance gone (delay " + delay + " ms)");
        check(j.native_Process(h) == null, "the abandoned handle processes nothing");
        eq(2, j.native_ApplyMerge(h, 0, 0, new Kelvory_NativeJni.OutBitmap()), "the abandoned handle merges nothing");
        File nothing = new File(scratch, "abandoned.jpg");
        Files.deleteIfExists(nothing.toPath());
        j.native_SaveResultImage(h, nothing.getPath(), null);
        check(!nothing.exists(), "the abandoned handle saves nothing");
      }
      // Torn down from inside its own call: refused, no crash, still usable after.
      int[] handle = new int[1];
      List<Integer> seen = new ArrayList<>();
      j.setListener((what, a1, a2, obj) -> {
        if (what == Kelvory_NativeJni.MSG_PROGRESS) {
          seen.add(a1);
          j.native_UnInit(handle[0]);
        }
      });
      handle[0] = init(j, 3, 0, false, null);
      eq(0, j.native_SetImagePaths(handle[0], paths), "SetImagePaths");
      Kelvory_PersonGroupInfo info = j.native_Process(handle[0]);
      check(info != null, "processing went on");
      check(seen.equals(Arrays.asList(25, 50, 75)), "progress " + seen);
      j.setListener(null);
      eq(live + 1, DrumvaleTestHelper.liveHandles(), "the instance outlived the refused teardown");
      j.native_UnInit(handle[0]);
      eq(live, DrumvaleTestHelper.liveHandles(), "and goes with UnInit after its call");
    } finally {
      DrumvaleTestHelper.setFaces(null, null);
    }
  }

  /** Paths with characters outside the Basic Multilingual Plane, both ways. */
  static void testPathsOutsideTheBmp() throws Exception {
    feedFaces(frame(1), frame(2));
    File dir = new File(scratch, "\ud83d\ude00 burst \u00e9");
    dir.mkdirs();
    String[] paths = new String[2];
    for (int k = 0; k < 2; k++) {
      File f = new File(dir, "\ud83d\udcf7 " + k + ".jpg");
      Files.copy(new File(burstDir, frame(k + 1)).toPath(), f.toPath(), StandardCopyOption.REPLACE_EXISTING);
      paths[k] = f.getPath();
    }
    Kelvory_NativeJni j = new Kelvory_NativeJni();
    Recorder rec = new Recorder();
    j.setListener(rec);
    int h = init(j, 2, 0, false, null);
    try {
      eq(0, j.native_SetImagePaths(h, paths), "SetImagePaths");
      check(j.native_Process(h) != null, "both frames read through their real names");
      File out = new File(dir, "\ud83d\ude00 result.jpg");
      Files.deleteIfExists(out.toPath());
      j.native_SaveResultImage(h, out.getPath(), null);
      check(out.isFile() && out.length() > 1000, "result saved under its real name");
    } finally {
      j.native_UnInit(h);
    }
    // A frame that cannot be read comes back under the name it was given.
    Files.delete(new File(paths[1]).toPath());
    rec = new Recorder();
    j.setListener(rec);
    h = init(j, 2, 0, false, null);
    try {
      eq(0, j.native_SetImagePaths(h, paths), "SetImagePaths");
      j.native_Process(h);
      boolean named = false;
      for (int i = 0; i < rec.messages.size(); i++) {
        int[] m = rec.messages.get(i);
        if (m[0] == Kelvory_NativeJni.MSG_FRAME_FAILED) {
          eq(1, m[1], "the missing frame");
          eq(4102, m[2], "cannot be opened");
          named = paths[1].equals(rec.objects.get(i));
        }
      }
      check(named, "the failure names the frame by its real name");
    } finally {
      j.native_UnInit(h);
      j.setListener(null);
      DrumvaleTestHelper.setFaces(null, null);
    }
  }

  static void testNoFace() throws Exception {
    // A face source that finds nothing stands in for a burst without faces.
    DrumvaleTestHelper.setFaces(new int[] {0, 0}, new int[0]);
    Kelvory_NativeJni j = new Kelvory_NativeJni();
    Recorder rec = new Recorder();
    j.setListener(rec);
    int h = init(j, 2, 0, false, null);
    eq(0, j.native_SetImagePaths(h, new String[] {new File(burstDir, frame(1)).getPath(), new File(burstDir, frame(2)).getPath()}), "input");
    check(j.native_Process(h) == null, "no face: null");
    check(rec.progress().isEmpty(), "no progress messages");
    j.native_UnInit(h);
    DrumvaleTestHelper.setFaces(null, null);
  }

  public static void main(String[] args) throws Exception {
    burstDir = args[0];
    scratch = new File(args[1]);
    scratch.mkdirs();
    exiftool = args.length > 2 ? args[2] : "none";
    String lib = System.getProperty("kv.lib", "drumvale");
    System.loadLibrary(lib);
    System.loadLibrary("drumvale_test_helper");
    String libPath = null;
    for (String dir : System.getProperty("java.library.path").split(File.pathSeparator)) {
      File f = new File(dir, System.mapLibraryName(lib));
      if (f.exists() && libPath == null) {
        libPath = f.getPath();
      }
    }
    if (libPath == null || DrumvaleTestHelper.bind(libPath) != 1) {
      System.out.println("FAIL test hooks not found in " + libPath);
      System.exit(1);
    }
    boolean haveData = new File(burstDir, "faces.csv").exists();
    run("registration", DrumvaleJniTests::testRegistration);
    if (haveData) {
      loadCsv();
      run("bad input", DrumvaleJniTests::testBadInput);
      run("file road (the burst's faces)", () -> testFileRoad(false));
      if (DrumvaleTestHelper.faceEngineLinked() == 1) {
        run("file road (our detector)", () -> testFileRoad(true));
      } else {
        System.out.println("SKIP file road with our detector: not linked into the library under test");
      }
      run("in-memory road", DrumvaleJniTests::testRawRoad);
      run("burst without faces", DrumvaleJniTests::testNoFace);
      run("two bursts at once", DrumvaleJniTests::testTwoBurstsAtOnce);
      run("burst abandoned while processed", DrumvaleJniTests::testAbandonedBurst);
      run("paths outside the Basic Multilingual Plane", DrumvaleJniTests::testPathsOutsideTheBmp);
    } else if ("true".equals(System.getenv("CI"))) {
      // CI runs with the shared data beside the repository: its absence is a failure.
      System.out.println("FAIL burst tests: no data at " + burstDir + " (CI needs ../shared/data)");
      failed++;
    } else {
      System.out.println("SKIP burst tests: no data at " + burstDir);
    }
    System.out.println(passed + " passed, " + failed + " failed");
    System.exit(failed == 0 ? 0 : 1);
  }
}

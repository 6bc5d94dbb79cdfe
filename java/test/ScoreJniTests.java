import com.orvanex.vantorilystudio.jni.drumvale.Kelvory_NativeJni;
import java.awt.Graphics2D;
import java.awt.RenderingHints;
import java.awt.image.BufferedImage;
import java.awt.image.ConvolveOp;
import java.awt.image.Kernel;
import java.io.BufferedReader;
import java.io.File;
import java.io.FileReader;
import java.io.IOException;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import javax.imageio.ImageIO;

/**
 * Java tests of the two burst-scoring natives on real bursts, run in a real
 * JVM (under -Xcheck:jni from CTest). Arguments: burst directory, scratch
 * directory. Prints one line per test and "N passed, N failed".
 *
 * The file road decodes every picture at 640 x 480; a recording face source
 * stands in for the detector so that the faces are known and the tests see
 * which worker thread served which picture.
 */
public final class ScoreJniTests {
  static final int W = 1920, H = 1080, SW = 640, SH = 480;

  static String burstDir;
  static File scratch;
  static final Map<String, List<int[]>> csvFaces = new LinkedHashMap<>();
  static int passed, failed;

  interface Body {
    void run() throws Exception;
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
    } catch (Throwable e) {
      failed++;
      System.out.println("FAIL " + name + ": " + e);
      e.printStackTrace(System.out);
    } finally {
      ScoreTestHelper.setFaces(null, null);
    }
  }

  static String frame(int k) {
    return String.format("frame_%03d.jpg", k);
  }

  static String path(int k) {
    return new File(burstDir, frame(k)).getPath();
  }

  static void loadCsv() throws IOException {
    try (BufferedReader r = new BufferedReader(new FileReader(new File(burstDir, "faces.csv")))) {
      String line = r.readLine();
      while ((line = r.readLine()) != null) {
        String[] c = line.split(",");
        if (c.length < 6) {
          continue;
        }
        csvFaces.computeIfAbsent(c[0], k -> new ArrayList<>()).add(new int[] {Integer.parseInt(c[2]),
            Integer.parseInt(c[3]), Integer.parseInt(c[4]), Integer.parseInt(c[5])});
      }
    }
  }

  /**
   * Installs the burst's faces for the given frames (picture i is frame
   * frames[i]), mapped from frame pixels to the 640 x 480 scoring picture.
   * A frame of -1 gets no face.
   */
  static void installFaces(int[] frames) {
    int[] counts = new int[frames.length];
    List<Integer> rects = new ArrayList<>();
    for (int i = 0; i < frames.length; i++) {
      List<int[]> f = frames[i] < 0 ? null : csvFaces.get(frame(frames[i]));
      if (f == null) {
        continue;
      }
      counts[i] = f.size();
      for (int[] r : f) {
        rects.add(r[0] * SW / W);
        rects.add(r[1] * SH / H);
        rects.add(r[2] * SW / W);
        rects.add(r[3] * SH / H);
      }
    }
    ScoreTestHelper.setFaces(counts, rects.stream().mapToInt(Integer::intValue).toArray());
  }

  static int[] score(String[] paths) {
    Kelvory_NativeJni.ImagesScore out = new Kelvory_NativeJni.ImagesScore();
    eq(0, Kelvory_NativeJni.native_ImageScore(paths, out), "native_ImageScore");
    check(out.mScores != null, "mScores set");
    eq(paths.length, out.mScores.length, "one score per picture");
    return out.mScores;
  }

  /** Pieces per worker as the scoring splits them: T = n up to 4, else 7. */
  static int[] expectedPieces(int n) {
    int t = n <= 4 ? n : 7;
    int[] p = new int[t];
    for (int k = 0; k < t; k++) {
      p[k] = n / t + (k < n % t ? 1 : 0);
    }
    return p;
  }

  /**
   * The split seen through the detection calls: every picture is asked for
   * once, off the calling thread, at 640 x 480, and the pictures that shared
   * a worker thread are exactly the consecutive runs of the table.
   */
  static void testSplit(int n, int[] table) {
    check(Arrays.equals(table, expectedPieces(n)), "table rebuilt for " + n);
    int[] frames = new int[n];
    String[] paths = new String[n];
    for (int i = 0; i < n; i++) {
      frames[i] = 1 + i % 10;
      paths[i] = path(frames[i]);
    }
    installFaces(frames);
    int[] s = score(paths);
    long[] a = ScoreTestHelper.asked();
    eq(4L * n, a.length, "records");
    long caller = ScoreTestHelper.thisThread();
    for (int i = 0; i < n; i++) {
      check(s[i] > 0, "picture " + i + " of " + n + " scored: " + Arrays.toString(s));
      eq(1, a[4 * i], "picture " + i + " detected once");
      check(a[4 * i + 1] != caller, "picture " + i + " on a worker");
      eq(SW, a[4 * i + 2], "picture " + i + " width");
      eq(SH, a[4 * i + 3], "picture " + i + " height");
    }
    // Runs of equal thread keys, in picture order, against the non-empty pieces.
    List<Integer> runs = new ArrayList<>();
    Map<Long, Integer> seen = new HashMap<>();
    for (int i = 0; i < n; i++) {
      long key = a[4 * i + 1];
      if (i > 0 && key == a[4 * (i - 1) + 1]) {
        runs.set(runs.size() - 1, runs.get(runs.size() - 1) + 1);
      } else {
        check(!seen.containsKey(key), "a worker's pictures are consecutive");
        runs.add(1);
      }
      seen.put(key, i);
    }
    List<Integer> want = new ArrayList<>();
    for (int p : table) {
      if (p > 0) {
        want.add(p);
      }
    }
    check(runs.equals(want), n + " pictures split " + runs + ", expected " + want);
  }

  static void testMissingSecond() {
    String[] paths = {path(1), new File(scratch, "no_such_frame.jpg").getPath(), path(3)};
    installFaces(new int[] {1, 2, 3});
    int[] s = score(paths);
    eq(0, s[1], "missing picture");
    check(s[0] > 0 && s[2] > 0, "the others scored: " + Arrays.toString(s));
    eq(0, ScoreTestHelper.asked()[4], "no detection for the missing picture");
  }

  static void testNotJpeg() throws IOException {
    File bad = new File(scratch, "not_a_jpeg.jpg");
    java.nio.file.Files.write(bad.toPath(), "no picture here".getBytes("UTF-8"));
    installFaces(new int[] {1, 2, 3});
    int[] s = score(new String[] {path(1), path(2), bad.getPath()});
    eq(0, s[2], "a file that does not decode scores 0");
    check(s[0] > 0 && s[1] > 0, "the others scored: " + Arrays.toString(s));
  }

  static BufferedImage read(String p) throws IOException {
    BufferedImage img = ImageIO.read(new File(p));
    check(img != null, "decoded " + p);
    BufferedImage rgb = new BufferedImage(img.getWidth(), img.getHeight(), BufferedImage.TYPE_INT_RGB);
    Graphics2D g = rgb.createGraphics();
    g.drawImage(img, 0, 0, null);
    g.dispose();
    return rgb;
  }

  static void testLargeJpeg() throws IOException {
    // Frame 1 scaled up to 12 MP: scored on the same 640 x 480 picture.
    BufferedImage src = read(path(1));
    BufferedImage big = new BufferedImage(4000, 3000, BufferedImage.TYPE_INT_RGB);
    Graphics2D g = big.createGraphics();
    g.setRenderingHint(RenderingHints.KEY_INTERPOLATION, RenderingHints.VALUE_INTERPOLATION_BILINEAR);
    g.drawImage(src, 0, 0, 4000, 3000, null);
    g.dispose();
    File f = new File(scratch, "large.jpg");
    check(ImageIO.write(big, "jpg", f), "large JPEG written");
    installFaces(new int[] {1, 2});
    int[] s = score(new String[] {f.getPath(), path(2)});
    long[] a = ScoreTestHelper.asked();
    eq(SW, a[2], "large picture width");
    eq(SH, a[3], "large picture height");
    check(s[0] > 0 && s[1] > 0, "both scored: " + Arrays.toString(s));
  }

  static void testBlurredTwin() throws IOException {
    BufferedImage sharp = read(path(1));
    float[] box = new float[81];
    Arrays.fill(box, 1f / 81);
    BufferedImage blurred = new ConvolveOp(new Kernel(9, 9, box), ConvolveOp.EDGE_NO_OP, null).filter(sharp, null);
    File fs = new File(scratch, "twin_sharp.jpg");
    File fb = new File(scratch, "twin_blurred.jpg");
    check(ImageIO.write(sharp, "jpg", fs) && ImageIO.write(blurred, "jpg", fb), "twins written");
    installFaces(new int[] {1, 1});
    int[] s = score(new String[] {fs.getPath(), fb.getPath()});
    check(s[1] > 0 && s[1] < s[0], "blurred below sharp: " + Arrays.toString(s));
  }

  /** Our own detector on the file road: every frame of the burst scores. */
  static void testOwnDetector() {
    String[] paths = new String[5];
    for (int i = 0; i < 5; i++) {
      paths[i] = path(i + 1);
    }
    int[] s = score(paths);
    for (int i = 0; i < 5; i++) {
      check(s[i] > 0, "picture " + i + " scored with our detector: " + Arrays.toString(s));
    }
  }

  static void testBadArguments() {
    Kelvory_NativeJni.ImagesScore out = new Kelvory_NativeJni.ImagesScore();
    eq(2, Kelvory_NativeJni.native_ImageScore(new String[0], out), "no path");
    eq(2, Kelvory_NativeJni.native_ImageScore(new String[31], out), "31 paths");
    eq(2, Kelvory_NativeJni.native_ImageScore(new String[] {path(1)}, null), "no result object");
    eq(2, Kelvory_NativeJni.native_ImageScoreWithRawData(1, 1, 31, out, null, false), "31 frames");
    eq(2, Kelvory_NativeJni.native_ImageScoreWithRawData(1, 1, 0, out, null, false), "no frame");
    check(out.mScores == null, "nothing set on refusal");
  }

  /** The in-memory road: frames and an analysis block built in native memory. */
  static void testRawTiming() {
    int n = 3;
    String[] paths = {path(1), path(2), path(3)};
    long frames = DrumvaleTestHelper.decodeFrames(paths, W, H);
    check(frames != 0, "frames decoded by the helper");
    int[] counts = new int[n];
    List<Integer> rects = new ArrayList<>();
    for (int i = 0; i < n; i++) {
      List<int[]> f = csvFaces.get(frame(i + 1));
      counts[i] = f.size();
      for (int[] r : f) {
        for (int v : r) {
          rects.add(v);
        }
      }
    }
    long block = DrumvaleTestHelper.buildBlock(counts, rects.stream().mapToInt(Integer::intValue).toArray(),
        new int[] {0, 1, 2}, W, H);
    check(block != 0, "block built");
    // The scoring part of the block begins at its word 92.
    long scoring = block + 92 * 4;
    try {
      for (int size : new int[] {5, 3, 8}) {
        Kelvory_NativeJni.ImagesScore out = new Kelvory_NativeJni.ImagesScore();
        Kelvory_NativeJni.SFPerformanceData perf = new Kelvory_NativeJni.SFPerformanceData();
        perf.mSize = size;
        eq(0, Kelvory_NativeJni.native_ImageScoreWithRawData(frames, scoring, n, out, perf, true), "raw, mSize " + size);
        check(out.mScores != null && out.mScores.length == n, "raw scores");
        for (int i = 0; i < n; i++) {
          check(out.mScores[i] > 0, "raw picture " + i + " scored: " + Arrays.toString(out.mScores));
        }
        check(perf.mSelectPerformance != null, "timing set");
        eq(size, perf.mSelectPerformance.length, "timing values");
        for (int i = 0; i < size; i++) {
          int want = i < 5 ? 1 : 0;
          check(perf.mSelectPerformance[i] >= 0 && (want == 1 || perf.mSelectPerformance[i] == 0),
              "timing " + Arrays.toString(perf.mSelectPerformance));
        }
      }
      Kelvory_NativeJni.ImagesScore out = new Kelvory_NativeJni.ImagesScore();
      Kelvory_NativeJni.SFPerformanceData perf = new Kelvory_NativeJni.SFPerformanceData();
      perf.mSize = 5;
      eq(0, Kelvory_NativeJni.native_ImageScoreWithRawData(frames, scoring, n, out, perf, false), "raw, no timing");
      check(perf.mSelectPerformance == null, "no timing without the switch");
      eq(2, Kelvory_NativeJni.native_ImageScoreWithRawData(frames, scoring, n, out, null, true),
          "timing without its object");
    } finally {
      DrumvaleTestHelper.freeBlock(block);
      DrumvaleTestHelper.freeFrames(frames, n);
    }
  }

  public static void main(String[] args) throws Exception {
    burstDir = args[0];
    scratch = new File(args[1]);
    scratch.mkdirs();
    String lib = System.getProperty("kv.lib", "drumvale");
    System.loadLibrary(lib);
    System.loadLibrary("drumvale_test_helper");
    System.loadLibrary("score_test_helper");
    String libPath = null;
    for (String dir : System.getProperty("java.library.path").split(File.pathSeparator)) {
      File f = new File(dir, System.mapLibraryName(lib));
      if (f.exists() && libPath == null) {
        libPath = f.getPath();
      }
    }
    if (libPath == null || ScoreTestHelper.bind(libPath) != 1) {
      System.out.println("FAIL face-source hook not found in " + libPath);
      System.exit(1);
    }
    run("bad arguments", ScoreJniTests::testBadArguments);
    if (new File(burstDir, "faces.csv").exists() && new File(path(10)).exists()) {
      loadCsv();
      run("split of 4 pictures", () -> testSplit(4, new int[] {1, 1, 1, 1}));
      run("split of 5 pictures", () -> testSplit(5, new int[] {1, 1, 1, 1, 1, 0, 0}));
      run("split of 10 pictures", () -> testSplit(10, new int[] {2, 2, 2, 1, 1, 1, 1}));
      run("missing second file", ScoreJniTests::testMissingSecond);
      run("file that is not a JPEG", ScoreJniTests::testNotJpeg);
      run("large JPEG at 640x480", ScoreJniTests::testLargeJpeg);
      run("blurred twin", ScoreJniTests::testBlurredTwin);
      run("in-memory road and its timing", ScoreJniTests::testRawTiming);
      if (DrumvaleTestHelper.bind(libPath) == 1 && DrumvaleTestHelper.faceEngineLinked() == 1) {
        run("our detector scores every picture", ScoreJniTests::testOwnDetector);
      } else {
        System.out.println("SKIP our detector: not linked into " + libPath);
      }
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

import com.orvanex.vantorilystudio.jni.drumvale.Kelvory_FaceGroupInfo;
import com.orvanex.vantorilystudio.jni.drumvale.Kelvory_NativeJni;
import com.orvanex.vantorilystudio.jni.drumvale.Kelvory_PersonGroupInfo;
import java.awt.Graphics2D;
import java.awt.RenderingHints;
import java.awt.image.BufferedImage;
import java.io.File;
import java.io.IOException;
import java.io.RandomAccessFile;
import java.util.ArrayList;
import java.util.Iterator;
import java.util.List;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import javax.imageio.IIOImage;
import javax.imageio.ImageIO;
import javax.imageio.ImageWriteParam;
import javax.imageio.ImageWriter;
import javax.imageio.stream.ImageOutputStream;

/**
 * The whole main job through the natives, as groupshot runs it, on the
 * sample burst and on a five-frame 12 MP burst made at setup from the
 * stairs frames; wall time split into decode + detection, the reference
 * choice (wall clock), analysis, merges and save (decode, analysis and
 * merges from the instance's timing array, the others from the wall clock),
 * against decoding the same files with djpeg in the same run, and against
 * decoding and encoding them (djpeg, and cjpeg at the save's quality from a
 * PPM file written outside the timing; one file after the other, each tool
 * on one thread): all five, and the decodes with one file's encode (the
 * mean), the JPEG work of the job itself. The file road's smile and blink
 * pass (in the reference choice when face counts tie, else in the analysis)
 * is read from the library's log (SCRATCH_DIR/native_log.txt, KV_LOG_FILE)
 * and given as its share of the whole job.
 *
 *   GroupshotBench SAMPLES_DIR STAIRS_DIR SCRATCH_DIR [REPEATS]
 */
public final class GroupshotBench {
  static final int TIMING_ENTRIES = 5;
  static final int BIG_W = 4608, BIG_H = 2592;
  /** The JPEG quality native_SaveResultImage writes at. */
  static final int SAVE_QUALITY = 98;

  /** Milliseconds of one run; the best run of each burst is reported. */
  static final class Figures {
    long wall, init, decodeDetect, reference, analysis, merges, save, verdicts = -1;
    boolean scored;
    int persons;
  }

  static List<String> frames(File dir, int n) {
    List<String> out = new ArrayList<>();
    for (int k = 1; k <= n; k++) {
      out.add(new File(dir, String.format("frame_%03d.jpg", k)).getPath());
    }
    return out;
  }

  static void writeJpeg(BufferedImage img, File f, float quality) throws IOException {
    Iterator<ImageWriter> it = ImageIO.getImageWritersByFormatName("jpeg");
    ImageWriter w = it.next();
    ImageWriteParam p = w.getDefaultWriteParam();
    p.setCompressionMode(ImageWriteParam.MODE_EXPLICIT);
    p.setCompressionQuality(quality);
    try (ImageOutputStream out = ImageIO.createImageOutputStream(f)) {
      w.setOutput(out);
      w.write(null, new IIOImage(img, null, null), p);
    } finally {
      w.dispose();
    }
  }

  /** The stairs frames scaled up to 4608 x 2592 (12 MP), written once. */
  static List<String> makeBigBurst(File stairs, File scratch) throws IOException {
    List<String> out = new ArrayList<>();
    for (String src : frames(stairs, 5)) {
      File dst = new File(scratch, "big_" + new File(src).getName());
      if (!dst.isFile()) {
        BufferedImage in = ImageIO.read(new File(src));
        BufferedImage big = new BufferedImage(BIG_W, BIG_H, BufferedImage.TYPE_INT_RGB);
        Graphics2D g = big.createGraphics();
        g.setRenderingHint(RenderingHints.KEY_INTERPOLATION, RenderingHints.VALUE_INTERPOLATION_BICUBIC);
        g.drawImage(in, 0, 0, BIG_W, BIG_H, null);
        g.dispose();
        writeJpeg(big, dst, 0.9f);
      }
      out.add(dst.getPath());
    }
    return out;
  }

  static int[] size(String path) throws IOException {
    BufferedImage img = ImageIO.read(new File(path));
    return new int[] {img.getWidth(), img.getHeight()};
  }

  static final Pattern VERDICT_COST = Pattern.compile("OKELVORY_SmileAndBlinkDetect cost (\\d+)");

  /** The cost of the last smile and blink pass logged after byte `from`, or -1. */
  static long verdictCost(File log, long from) throws IOException {
    if (!log.isFile() || log.length() <= from) {
      return -1;
    }
    long cost = -1;
    try (RandomAccessFile in = new RandomAccessFile(log, "r")) {
      in.seek(from);
      String line;
      while ((line = in.readLine()) != null) {
        Matcher m = VERDICT_COST.matcher(line);
        if (m.find()) {
          cost = Long.parseLong(m.group(1));
        }
      }
    }
    return cost;
  }

  static Figures mainJob(List<String> paths, int w, int h, File out, File log) throws IOException {
    Figures f = new Figures();
    long logStart = log.isFile() ? log.length() : 0;
    Kelvory_NativeJni j = new Kelvory_NativeJni();
    j.setListener((what, a1, a2, obj) -> {});
    Kelvory_NativeJni.DVPerformanceData perf = new Kelvory_NativeJni.DVPerformanceData();
    perf.mSize = TIMING_ENTRIES;
    long t0 = System.nanoTime();
    int handle = j.native_Init(w, h, 1280, 160, paths.size(), 0, null, 0, null, null, 0, true, perf);
    // A failed set-up returns its small result code in place of a handle.
    if (handle >= 0 && handle < 0x10000) {
      throw new IllegalStateException("native_Init gave " + handle);
    }
    try {
      int rc = j.native_SetImagePaths(handle, paths.toArray(new String[0]));
      if (rc != 0) {
        throw new IllegalStateException("native_SetImagePaths gave " + rc);
      }
      // The reference choice as groupshot makes it: face counts, then the
      // open-eye counts (the smile and blink pass), then the score on a tie.
      long r0 = System.nanoTime();
      int ref = reference(j, handle, paths, f);
      if (ref > 0 && j.native_SetReferenceFrame(handle, ref) != 0) {
        throw new IllegalStateException("native_SetReferenceFrame failed");
      }
      f.reference = (System.nanoTime() - r0) / 1000000;
      Kelvory_PersonGroupInfo groups = j.native_Process(handle);
      if (groups != null && groups.mFaceGroups != null && groups.mFaceGroups.length > 0) {
        int n = groups.mFaceGroups.length;
        int[] who = new int[n];
        int[] pick = new int[n];
        for (int p = 0; p < n; p++) {
          Kelvory_FaceGroupInfo g = groups.mFaceGroups[p];
          who[p] = p;
          pick[p] = Math.max(0, g.mSelected);
        }
        f.persons = n;
        rc = j.native_ApplyMultiMerge(handle, who, pick, new Kelvory_NativeJni.OutBitmap());
        if (rc != 0) {
          throw new IllegalStateException("native_ApplyMultiMerge gave " + rc);
        }
      }
      j.native_GetResultFaceInfo(handle);
      long s0 = System.nanoTime();
      out.delete();
      j.native_SaveResultImage(handle, out.getPath(), null);
      f.save = (System.nanoTime() - s0) / 1000000;
    } finally {
      j.native_UnInit(handle);
    }
    f.wall = (System.nanoTime() - t0) / 1000000;
    f.verdicts = verdictCost(log, logStart);
    int[] t = perf.mDVPerformance;
    if (t != null && t.length >= 4) {
      f.init = t[0];
      f.decodeDetect = t[1];
      f.analysis = t[2];
      f.merges = t[3];
    }
    return f;
  }

  /** groupshot's choice of reference frame; notes whether it came to the scores. */
  static int reference(Kelvory_NativeJni j, int handle, List<String> paths, Figures f) {
    int[][] asked = new int[1][];
    int ref = Groupshot.chooseReference(paths.toArray(new String[0]), j.native_GetFrameFaceCounts(handle),
        () -> j.native_GetFrameOpenEyeCounts(handle), () -> asked[0] = j.native_GetFrameScores(handle), -1);
    f.scored = asked[0] != null;
    return ref;
  }

  static void run(String... cmd) throws IOException, InterruptedException {
    Process pr = new ProcessBuilder(cmd).inheritIO().start();
    if (pr.waitFor() != 0) {
      throw new IOException(cmd[0] + " failed on " + cmd[cmd.length - 1]);
    }
  }

  static long djpeg(List<String> paths) throws IOException, InterruptedException {
    long t0 = System.nanoTime();
    for (String p : paths) {
      run("djpeg", "-outfile", "/dev/null", p);
    }
    return (System.nanoTime() - t0) / 1000000;
  }

  /**
   * Milliseconds of encoding each file again with cjpeg, from a PPM file
   * that djpeg wrote outside the timing; the decodes are timed by djpeg().
   */
  static long encodes(List<String> paths, File scratch) throws IOException, InterruptedException {
    File ppm = new File(scratch, "peer.ppm");
    long enc = 0;
    for (String p : paths) {
      run("djpeg", "-outfile", ppm.getPath(), p);
      long t0 = System.nanoTime();
      run("cjpeg", "-quality", Integer.toString(SAVE_QUALITY), "-outfile", "/dev/null", ppm.getPath());
      enc += System.nanoTime() - t0;
    }
    ppm.delete();
    return enc / 1000000;
  }

  static void bench(String name, List<String> paths, File scratch, int repeats) throws Exception {
    int[] wh = size(paths.get(0));
    Figures best = null;
    long dj = Long.MAX_VALUE, enc = Long.MAX_VALUE;
    for (int r = 0; r < repeats; r++) {
      Figures f = mainJob(paths, wh[0], wh[1], new File(scratch, name + "_merged.jpg"),
          new File(scratch, "native_log.txt"));
      if (best == null || f.wall < best.wall) {
        best = f;
      }
      dj = Math.min(dj, djpeg(paths));
      enc = Math.min(enc, encodes(paths, scratch));
    }
    double d = Math.max(1, dj);
    System.out.printf("%s: %d frames of %dx%d, %d person(s)%n", name, paths.size(), wh[0], wh[1], best.persons);
    System.out.printf("  main job      %6d ms  (%.1fx djpeg)%n", best.wall, best.wall / d);
    System.out.printf("  set-up        %6d ms%n", best.init);
    System.out.printf("  decode+detect %6d ms  (%.1fx djpeg)%n", best.decodeDetect, best.decodeDetect / d);
    System.out.printf("  reference     %6d ms  (%.1fx djpeg; counts, smile/blink pass%s)%n", best.reference,
        best.reference / d, best.scored ? ", scores of a tie" : "");
    System.out.printf("  analysis      %6d ms  (%.1fx djpeg)%n", best.analysis, best.analysis / d);
    if (best.verdicts >= 0) {
      System.out.printf("  smile/blink   %6d ms  (%.1f %% of the main job)%n",
          best.verdicts, 100.0 * best.verdicts / Math.max(1, best.wall));
    } else {
      System.out.println("  smile/blink   not in the log");
    }
    System.out.printf("  merges        %6d ms  (%.1fx djpeg)%n", best.merges, best.merges / d);
    System.out.printf("  save          %6d ms  (%.1fx djpeg)%n", best.save, best.save / d);
    System.out.printf("  djpeg decode  %6d ms of the same %d files%n", dj, paths.size());
    long de = dj + enc, deOne = dj + enc / paths.size();
    System.out.printf("  cjpeg encode  %6d ms of the same %d files (-quality %d, from PPM)%n", enc,
        paths.size(), SAVE_QUALITY);
    System.out.printf("  main job / decode+encode of the %d files: %.2f%n", paths.size(),
        best.wall / (double) Math.max(1, de));
    System.out.printf("  main job / (decode of the %d files + one encode): %.2f%n", paths.size(),
        best.wall / (double) Math.max(1, deOne));
  }

  public static void main(String[] args) throws Exception {
    if (args.length < 3) {
      System.out.println("usage: GroupshotBench SAMPLES_DIR STAIRS_DIR SCRATCH_DIR [REPEATS]");
      System.exit(2);
    }
    File scratch = new File(args[2]);
    scratch.mkdirs();
    int repeats = args.length > 3 ? Integer.parseInt(args[3]) : 3;
    System.loadLibrary("drumvale");
    bench("sample burst", frames(new File(args[0]), 5), scratch, repeats);
    File stairs = new File(args[1]);
    if (new File(stairs, "frame_005.jpg").isFile()) {
      bench("12 MP burst", makeBigBurst(stairs, scratch), scratch, repeats);
    } else {
      System.out.println("12 MP burst skipped: no frames at " + stairs);
    }
  }
}

import android.graphics.Bitmap;
import com.orvanex.vantorilystudio.jni.drumvale.Kelvory_FaceGroupInfo;
import com.orvanex.vantorilystudio.jni.drumvale.Kelvory_FaceInfo;
import com.orvanex.vantorilystudio.jni.drumvale.Kelvory_NativeJni;
import com.orvanex.vantorilystudio.jni.drumvale.Kelvory_PersonGroupInfo;
import java.awt.Graphics2D;
import java.awt.RenderingHints;
import java.awt.image.BufferedImage;
import java.io.File;
import java.io.IOException;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import javax.imageio.ImageIO;

/**
 * groupshot: merges a burst of group photos into one in which every person
 * has their best face, through the same native calls the camera app makes.
 *
 *   groupshot INPUT.jpg... -o OUTPUT.jpg [--choose PERSON=FRAME]... [--thumbs DIR] [--score]
 *             [--reference FILE]
 *
 * Persons are formed from the faces of the reference frame, so a person the
 * detector misses there cannot be helped: unless --reference names one, the
 * reference is the frame in which the detector found the most faces, ties
 * broken by the most faces with open eyes (a person whose face cannot be
 * replaced keeps the reference's), then by the burst scoring service's
 * score. Frames are numbered in the order given, from 0.
 */
public final class Groupshot {
  private static final int DISPLAY_WIDTH = 1280;
  static final String USAGE = "usage: groupshot INPUT.jpg... -o OUTPUT.jpg [--choose PERSON=FRAME]... [--thumbs DIR]"
      + " [--score] [--reference FILE]";
  private static final int THUMB_WIDTH = 160;

  static final class Options {
    final List<String> inputs = new ArrayList<>();
    String output;
    final Map<Integer, Integer> choose = new LinkedHashMap<>();
    String thumbs;
    boolean score;
    String reference;
    boolean help;
  }

  static final class Failure extends Exception {
    private static final long serialVersionUID = 1L;
    final int code;

    Failure(int code, String message) {
      super(message);
      this.code = code;
    }
  }

  public static void main(String[] args) {
    try {
      Options o = parse(args);
      if (o.help) {
        System.out.println(USAGE);
        return;
      }
      run(o);
    } catch (Failure f) {
      System.err.println("groupshot: " + f.getMessage());
      System.exit(f.code);
    }
  }

  static Options parse(String[] args) throws Failure {
    Options o = new Options();
    for (int i = 0; i < args.length; i++) {
      String a = args[i];
      if (a.equals("--help") || a.equals("-h")) {
        o.help = true;
        return o;
      } else if (a.equals("-o") || a.equals("--choose") || a.equals("--thumbs") || a.equals("--reference")) {
        if (i + 1 >= args.length) {
          throw new Failure(2, a + " needs a value" + (a.equals("--choose") ? " (PERSON=FRAME)" : " (a file name)")
              + "\n" + USAGE);
        }
        String v = args[++i];
        if (a.equals("-o")) {
          o.output = v;
        } else if (a.equals("--thumbs")) {
          o.thumbs = v;
        } else if (a.equals("--reference")) {
          o.reference = v;
        } else {
          Choice.parse(v, o.choose);
        }
      } else if (a.equals("--score")) {
        o.score = true;
      } else if (a.startsWith("-") && a.length() > 1) {
        throw new Failure(2, "unknown option " + a + "\n" + USAGE);
      } else {
        o.inputs.add(a);
      }
    }
    if (o.inputs.isEmpty() || o.output == null) {
      throw new Failure(2, (o.inputs.isEmpty() ? "no input frames" : "no output: -o OUTPUT.jpg is needed") + "\n"
          + USAGE);
    }
    if (o.inputs.size() > 5) {
      System.err.println("groupshot: using the first 5 of " + o.inputs.size() + " frames");
      o.inputs.subList(5, o.inputs.size()).clear();
    }
    Choice.checkFrames(o.choose, o.inputs.size());
    return o;
  }

  static void run(Options o) throws Failure {
    int[] size = null;
    for (String p : o.inputs) {
      FrameHeader h = FrameHeader.read(p);
      if (size == null) {
        size = new int[] {h.width, h.height};
      } else if (h.width != size[0] || h.height != size[1]) {
        throw new Failure(2, "frames of different sizes: " + p + " is " + h.width + "x" + h.height + ", the first is "
            + size[0] + "x" + size[1]);
      }
    }
    if (o.inputs.size() < 2) {
      throw new Failure(2, "a burst needs at least two frames, got " + o.inputs.size());
    }
    OutputFile target = new OutputFile(o.output);
    target.checkBefore(o.inputs);
    File thumbDir = o.thumbs != null ? prepareThumbs(o.thumbs) : null;
    System.loadLibrary("drumvale");
    String[] paths = o.inputs.toArray(new String[0]);
    int given = o.reference == null ? -1 : inputIndex(paths, o.reference);
    int[] scores = null;
    if (o.score) {
      scores = scoreFrames(paths);
      if (scores != null) {
        for (int i = 0; i < paths.length; i++) {
          System.out.println("score " + paths[i] + " " + scores[i]);
        }
      }
    }
    Kelvory_NativeJni j = new Kelvory_NativeJni();
    NativeFailures failures = new NativeFailures(paths);
    j.setListener((what, arg1, arg2, obj) -> {
      if (what == Kelvory_NativeJni.MSG_PROGRESS) {
        progress(arg1);
      } else {
        failures.onMessage(what, arg1, arg2, obj);
      }
    });
    int handle = j.native_Init(size[0], size[1], DISPLAY_WIDTH, THUMB_WIDTH, paths.length, 0, null, 0, null, null, 0,
        false, null);
    if (handle == 0) {
      throw new Failure(4, "the merge service could not start");
    }
    try {
      int rc = j.native_SetImagePaths(handle, paths);
      if (rc != 0) {
        throw new Failure(rc, "the frames could not be read (code " + rc + ")");
      }
      int ref = chooseReference(paths, j.native_GetFrameFaceCounts(handle),
          () -> j.native_GetFrameOpenEyeCounts(handle), () -> j.native_GetFrameScores(handle), given);
      if (ref != 0) {
        rc = j.native_SetReferenceFrame(handle, ref);
        if (rc != 0) {
          throw new Failure(4, "the reference frame could not be set (code " + rc + ")");
        }
      }
      // The service numbers the frames from the reference on: order[k] is
      // the input index of its frame k.
      int[] order = new int[paths.length];
      order[0] = ref;
      for (int i = 0, k = 1; i < paths.length; i++) {
        if (i != ref) {
          order[k++] = i;
        }
      }
      failures.setOrder(order);
      progress(0);
      Kelvory_PersonGroupInfo groups = j.native_Process(handle);
      progress(100);
      System.err.println();
      // A frame that could not be taken, or a failed analysis, is said as
      // such: "no face" only when every frame was read and none had one.
      failures.throwProcessFailure(size);
      if (groups == null || groups.mFaceGroups == null || groups.mFaceGroups.length == 0) {
        throw new Failure(5, "no face found in the burst");
      }
      int persons = groups.mFaceGroups.length;
      Choice.checkPersons(o.choose, persons);
      int[] who = new int[persons];
      int[] pick = new int[persons];
      for (int p = 0; p < persons; p++) {
        Kelvory_FaceGroupInfo g = groups.mFaceGroups[p];
        who[p] = p;
        pick[p] = Math.max(0, g.mSelected);
        Integer want = o.choose.get(p);
        if (want != null) {
          int found = -1;
          for (int c = 0; c < g.mFaces.length; c++) {
            if (inputOf(order, g.mFaces[c].mFrameIndex) == want) {
              found = c;
            }
          }
          if (found < 0) {
            throw new Failure(2, "person " + p + " has no candidate face in frame " + want);
          }
          pick[p] = found;
        }
        System.out.println("person " + p + ": " + g.mFaces.length + " candidate(s), using frame "
            + inputOf(order, g.mFaces[pick[p]].mFrameIndex));
      }
      if (thumbDir != null) {
        writeThumbs(groups, order, thumbDir);
      }
      Kelvory_NativeJni.OutBitmap out = new Kelvory_NativeJni.OutBitmap();
      rc = j.native_ApplyMultiMerge(handle, who, pick, out);
      if (rc != 0) {
        throw new Failure(rc, "the merge failed with code " + rc);
      }
      // The native save writes a new file beside the target and renames it
      // over the target once whole; it says why when it did not.
      j.native_SaveResultImage(handle, o.output, null);
      failures.throwSaveFailure(o.output);
      target.checkAfter(size[0], size[1]);
      if (thumbDir != null) {
        writeContactSheet(new File(paths[ref]), new File(o.output), new File(thumbDir, "before_after.png"));
      }
      System.out.println("merged photo written to " + o.output);
    } finally {
      j.native_UnInit(handle);
    }
  }

  /** The input index of the service's frame k (k itself when out of range). */
  static int inputOf(int[] order, int k) {
    return k >= 0 && k < order.length ? order[k] : k;
  }

  /** The index of the input frame that names the same file as path. */
  static int inputIndex(String[] paths, String path) throws Failure {
    try {
      String want = new File(path).getCanonicalPath();
      for (int i = 0; i < paths.length; i++) {
        if (new File(paths[i]).getCanonicalPath().equals(want)) {
          return i;
        }
      }
    } catch (IOException e) {
      // Falls through to the refusal below.
    }
    throw new Failure(2, "--reference " + path + " is not one of the input frames");
  }

  /** The scoring service's score of every frame, or null (and a line) when it fails. */
  static int[] scoreFrames(String[] paths) {
    Kelvory_NativeJni.ImagesScore scores = new Kelvory_NativeJni.ImagesScore();
    int rc = Kelvory_NativeJni.native_ImageScore(paths, scores);
    if (rc != 0 || scores.mScores == null || scores.mScores.length != paths.length) {
      System.err.println("groupshot: scoring failed with code " + rc);
      return null;
    }
    return scores.mScores;
  }

  /** A number per frame (open-eye counts, scores), asked for only on a tie. */
  interface FrameNumbers {
    int[] get();
  }

  /** The frames of tied that have the highest value, in their order. */
  static List<Integer> highest(List<Integer> tied, int[] value) {
    int best = Integer.MIN_VALUE;
    for (int i : tied) {
      best = Math.max(best, value[i]);
    }
    List<Integer> out = new ArrayList<>();
    for (int i : tied) {
      if (value[i] == best) {
        out.add(i);
      }
    }
    return out;
  }

  /**
   * The reference frame: the one --reference names, else the frame with the
   * most faces; ties broken by the most faces with open eyes, then by the
   * highest score, then by the input order. The open-eye counts and the
   * scores are taken only when there is a tie: the counts run the smile and
   * blink pass the analysis runs anyway, and the scores are the scoring
   * service's, measured on the frames and faces the merge service already
   * has (the service's own scoring, which decodes and searches every frame
   * again at 640 x 480, only when that fails). Says which and why.
   */
  static int chooseReference(String[] paths, int[] counts, FrameNumbers openEyes, FrameNumbers frameScores,
      int given) {
    if (given >= 0) {
      System.out.println("reference frame " + given + " (" + paths[given] + "): as --reference asks");
      return given;
    }
    if (counts == null || counts.length != paths.length) {
      System.out.println("reference frame 0 (" + paths[0] + "): the first, face counts unavailable");
      return 0;
    }
    List<Integer> all = new ArrayList<>();
    for (int i = 0; i < counts.length; i++) {
      all.add(i);
    }
    List<Integer> tied = highest(all, counts);
    int most = counts[tied.get(0)];
    StringBuilder why = new StringBuilder();
    if (tied.size() == 1) {
      why.append("the most faces (").append(most).append(")");
    } else {
      why.append(most).append(" faces like ").append(tied.size() - 1).append(" other frame(s)");
      int[] open = openEyes != null ? openEyes.get() : null;
      if (open != null && open.length == paths.length) {
        tied = highest(tied, open);
        why.append(", ").append(open[tied.get(0)]).append(" with open eyes");
        if (tied.size() > 1) {
          why.append(" like ").append(tied.size() - 1).append(" of them");
        }
      }
      if (tied.size() > 1) {
        int[] scores = frameScores != null ? frameScores.get() : null;
        if (scores == null || scores.length != paths.length) {
          scores = scoreFrames(paths);
        }
        if (scores != null && scores.length == paths.length) {
          tied = highest(tied, scores);
          why.append(", the highest score (").append(scores[tied.get(0)]).append(")");
        } else {
          why.append(", the first of them");
        }
      }
    }
    int ref = tied.get(0);
    StringBuilder each = new StringBuilder();
    for (int i = 0; i < counts.length; i++) {
      each.append(i == 0 ? "" : ", ").append(counts[i]);
    }
    System.out.println("reference frame " + ref + " (" + paths[ref] + "): " + why + "; faces per frame: " + each);
    return ref;
  }

  static void progress(int percent) {
    int done = Math.max(0, Math.min(100, percent)) / 5;
    StringBuilder b = new StringBuilder("\rprocessing [");
    for (int i = 0; i < 20; i++) {
      b.append(i < done ? '#' : '.');
    }
    b.append("] ").append(percent).append('%');
    System.err.print(b);
    System.err.flush();
  }

  static BufferedImage toImage(Bitmap bmp) {
    BufferedImage img = new BufferedImage(bmp.getWidth(), bmp.getHeight(), BufferedImage.TYPE_INT_ARGB);
    for (int y = 0; y < bmp.getHeight(); y++) {
      for (int x = 0; x < bmp.getWidth(); x++) {
        img.setRGB(x, y, bmp.getPixel(x, y));
      }
    }
    return img;
  }

  /** Makes the thumbnail folder and checks it takes files, before any work. */
  static File prepareThumbs(String name) throws Failure {
    File dir = new File(name);
    if (!dir.isDirectory() && !dir.mkdirs()) {
      throw new Failure(4, "thumbnails cannot be written to " + name + ": the folder cannot be made");
    }
    if (!dir.canWrite()) {
      throw new Failure(4, "thumbnails cannot be written to " + name + ": the folder is not writable");
    }
    return dir;
  }

  static void writeThumbs(Kelvory_PersonGroupInfo groups, int[] order, File dir) throws Failure {
    try {
      for (int p = 0; p < groups.mFaceGroups.length; p++) {
        Kelvory_FaceGroupInfo g = groups.mFaceGroups[p];
        for (int c = 0; c < g.mFaces.length; c++) {
          Kelvory_FaceInfo f = g.mFaces[c];
          if (f.mThumb != null) {
            ImageIO.write(toImage(f.mThumb), "png",
                new File(dir, "person" + p + "_frame" + inputOf(order, f.mFrameIndex) + ".png"));
          }
        }
      }
    } catch (IOException | RuntimeException e) {
      throw new Failure(4, "thumbnails could not be written to " + dir);
    }
  }

  static void writeContactSheet(File before, File after, File sheet) throws Failure {
    try {
      BufferedImage a = ImageIO.read(before);
      BufferedImage b = ImageIO.read(after);
      if (a == null || b == null) {
        return;
      }
      int w = 960;
      int h = a.getHeight() * w / a.getWidth();
      BufferedImage out = new BufferedImage(2 * w, h, BufferedImage.TYPE_INT_RGB);
      Graphics2D g = out.createGraphics();
      g.setRenderingHint(RenderingHints.KEY_INTERPOLATION, RenderingHints.VALUE_INTERPOLATION_BILINEAR);
      g.drawImage(a, 0, 0, w, h, null);
      g.drawImage(b, w, 0, w, h, null);
      g.dispose();
      ImageIO.write(out, "png", sheet);
    } catch (IOException | RuntimeException e) {
      throw new Failure(4, "contact sheet could not be written to " + sheet);
    }
  }
}

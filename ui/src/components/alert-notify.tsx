import { createContext, useCallback, useEffect, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { IconAlertTriangle, IconCheck, IconInfoCircle, IconX } from "@tabler/icons-react";

export type AlertType = "success" | "error" | "warning" | "info";

export interface AlertItem {
  id: string;
  message: string;
  type: AlertType;
  duration: number;
  onClose?: () => void;
}

export interface AlertOptions {
  type?: AlertType;
  duration?: number;
  onClose?: () => void;
}

type ShowAlert = (alert: { message: string } & AlertOptions) => void;

interface AlertNotifyContextValue {
  showAlert: ShowAlert;
  hideAlert: (id: string) => void;
}

export const AlertNotifyContext = createContext<AlertNotifyContextValue | null>(null);

export const DEFAULT_DURATION_MS = 3000;
export const LEAVE_MS = 400;
export const ENTER_STAGGER_MS = 150;

// The facade's one target: the mounted provider's showAlert.
let activeShowAlert: ShowAlert | null = null;

function show(message: string, options: AlertOptions = {}) {
  if (!activeShowAlert) {
    console.warn(
      "AlertNotify: No AlertNotifyProvider found. Make sure your app is wrapped with AlertNotifyProvider.",
    );
    return;
  }
  activeShowAlert({ ...options, message });
}

export const AlertNotify = {
  show,
  success: (message: string, options: AlertOptions = {}) => show(message, { ...options, type: "success" }),
  error: (message: string, options: AlertOptions = {}) => show(message, { ...options, type: "error" }),
  warning: (message: string, options: AlertOptions = {}) => show(message, { ...options, type: "warning" }),
  info: (message: string, options: AlertOptions = {}) => show(message, { ...options, type: "info" }),
};

const newAlertId = () => Math.random().toString(36).slice(2, 11);

export function AlertNotifyProvider({ children }: { children?: ReactNode }) {
  const [alerts, setAlerts] = useState<AlertItem[]>([]);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  const hideAlert = useCallback((id: string) => {
    setAlerts((current) => (current.some((a) => a.id === id) ? current.filter((a) => a.id !== id) : current));
  }, []);

  const showAlert = useCallback<ShowAlert>(
    ({ message, type, duration, onClose }) => {
      const alert: AlertItem = {
        id: newAlertId(),
        message,
        type: type ?? "info",
        duration: duration ?? DEFAULT_DURATION_MS,
        onClose,
      };
      setAlerts((current) => [...current, alert]);
      if (alert.duration > 0) {
        const timer = setTimeout(() => {
          timers.current.delete(timer);
          hideAlert(alert.id);
        }, alert.duration);
        timers.current.add(timer);
      }
    },
    [hideAlert],
  );

  useEffect(() => {
    activeShowAlert = showAlert;
    const pending = timers.current;
    return () => {
      if (activeShowAlert === showAlert) activeShowAlert = null;
      pending.forEach(clearTimeout);
      pending.clear();
    };
  }, [showAlert]);

  return (
    <AlertNotifyContext.Provider value={{ showAlert, hideAlert }}>
      {children}
      <AlertNotifyContainer alerts={alerts} onClose={hideAlert} />
    </AlertNotifyContext.Provider>
  );
}

export function AlertNotifyContainer({ alerts, onClose }: { alerts: AlertItem[]; onClose: (id: string) => void }) {
  const [leaving, setLeaving] = useState<ReadonlySet<string>>(new Set());
  const leavingIds = useRef(new Set<string>());
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  useEffect(() => {
    const pending = timers.current;
    return () => pending.forEach(clearTimeout);
  }, []);

  const startLeave = useCallback(
    (alert: AlertItem) => {
      // A second click during the leave changes nothing.
      if (leavingIds.current.has(alert.id)) return;
      leavingIds.current.add(alert.id);
      alert.onClose?.();
      setLeaving((current) => new Set(current).add(alert.id));
      const timer = setTimeout(() => {
        timers.current.delete(timer);
        leavingIds.current.delete(alert.id);
        setLeaving((current) => {
          const next = new Set(current);
          next.delete(alert.id);
          return next;
        });
        onClose(alert.id);
      }, LEAVE_MS);
      timers.current.add(timer);
    },
    [onClose],
  );

  if (alerts.length === 0) return null;
  return (
    <div
      data-testid="alert-notify-container"
      style={{
        position: "fixed",
        top: 16,
        left: "50%",
        transform: "translateX(-50%)",
        zIndex: 1000,
        display: "flex",
        flexDirection: "column",
        alignItems: "center",
        gap: 8,
        pointerEvents: "none",
      }}
    >
      {alerts.map((alert, index) => (
        <AlertNotifyItem
          key={alert.id}
          alert={alert}
          index={index}
          isLeaving={leaving.has(alert.id)}
          onClose={() => startLeave(alert)}
        />
      ))}
    </div>
  );
}

const LOOKS: Record<AlertType, { icon: typeof IconCheck; iconColor: string; background: string; color: string }> = {
  success: { icon: IconCheck, iconColor: "#4CAF50", background: "#EDF7ED", color: "#2E7D32" },
  error: { icon: IconX, iconColor: "#F44336", background: "#FFEBEE", color: "#C62828" },
  warning: { icon: IconAlertTriangle, iconColor: "#FF9800", background: "#FFF3E0", color: "#EF6C00" },
  info: { icon: IconInfoCircle, iconColor: "#2196F3", background: "#E3F2FD", color: "#1565C0" },
};

export function alertLook(type: string | undefined) {
  return LOOKS[(type ?? "info") as AlertType] ?? LOOKS.info;
}

export function AlertTransition({
  mounted,
  index,
  isLeaving,
  children,
}: {
  mounted: boolean;
  index: number;
  isLeaving: boolean;
  children: ReactNode;
}) {
  const shown = mounted && !isLeaving;
  const style: CSSProperties = {
    transform: shown ? "translateY(0) scale(1)" : "translateY(-20px) scale(0.8)",
    opacity: shown ? 1 : 0,
    transformOrigin: "top center",
    transition: "all 400ms cubic-bezier(0.16, 1, 0.3, 1)",
    maxHeight: isLeaving ? 0 : 100,
    overflow: "hidden",
    zIndex: 1000 - index,
    pointerEvents: "auto",
  };
  return (
    <div data-testid="alert-transition" data-shown={shown ? "true" : "false"} style={style}>
      {children}
    </div>
  );
}

export function AlertNotifyItem({
  alert,
  onClose,
  index,
  isLeaving,
}: {
  alert: AlertItem;
  onClose: () => void;
  index: number;
  isLeaving: boolean;
}) {
  const [mounted, setMounted] = useState(false);
  const [hovered, setHovered] = useState(false);
  // The position when first drawn decides the delay, so simultaneous arrivals come in one by one.
  const enterIndex = useRef(index);

  useEffect(() => {
    const timer = setTimeout(() => setMounted(true), enterIndex.current * ENTER_STAGGER_MS);
    return () => clearTimeout(timer);
  }, []);

  const look = alertLook(alert.type);
  const Icon = look.icon;
  return (
    <AlertTransition mounted={mounted} index={index} isLeaving={isLeaving}>
      <div
        role="alert"
        data-type={alert.type}
        style={{
          display: "flex",
          alignItems: "center",
          padding: "12px 16px",
          borderRadius: 8,
          boxShadow: "0 4px 12px rgba(0, 0, 0, 0.08)",
          minWidth: 300,
          maxWidth: 400,
          backdropFilter: "blur(8px)",
          border: "1px solid rgba(255, 255, 255, 0.5)",
          background: look.background,
          color: look.color,
        }}
      >
        <span
          data-testid="alert-icon"
          style={{ width: 20, height: 20, display: "flex", alignItems: "center", justifyContent: "center", marginRight: 8, flexShrink: 0 }}
        >
          <Icon size={16} color={look.iconColor} />
        </span>
        <span style={{ fontSize: 14, lineHeight: 1.5, minHeight: 20, flex: 1 }}>{alert.message}</span>
        <button
          type="button"
          aria-label="关闭通知"
          onClick={onClose}
          onMouseEnter={() => setHovered(true)}
          onMouseLeave={() => setHovered(false)}
          style={{
            width: 24,
            height: 24,
            marginLeft: 8,
            padding: 6,
            border: "none",
            borderRadius: "50%",
            background: hovered ? "rgba(0, 0, 0, 0.06)" : "transparent",
            transform: hovered ? "scale(1.1)" : "scale(1)",
            transition: "all 0.2s ease",
            color: look.color,
            cursor: "pointer",
            display: "flex",
            alignItems: "center",
            justifyContent: "center",
            flexShrink: 0,
          }}
        >
          <IconX size={14} color="currentColor" />
        </button>
      </div>
    </AlertTransition>
  );
}

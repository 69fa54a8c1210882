import type { ReactNode } from "react";
import { cn } from "./cn";

export function SectionCard({ title, description, children, className }: { title: ReactNode; description?: ReactNode; children?: ReactNode; className?: string }) {
  return (
    <section className={cn("rounded-lg border bg-card p-5 text-card-foreground shadow-sm", className)}>
      <h3 className="mb-4 text-base font-semibold">{title}</h3>
      {description ? <p className="-mt-2 mb-4 text-xs text-muted-foreground">{description}</p> : null}
      {children}
    </section>
  );
}
